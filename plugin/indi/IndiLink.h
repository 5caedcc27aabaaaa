// Module IndiLink: the INDI client's TCP link, its stream fed to the property model.
#pragma once

#include "IndiModel.h"
#include "TcpLink.h"

// False with the reason when the connection cannot even be started (no such host).
bool LinkStart(const char* inHost, long inPort, IndiModel* ioModel, char* outReason, int inReasonSize);
// Completes the connection, sends what is queued and feeds at most inMaxBytes of
// what has arrived to the model. False once the link is broken (the reason says why:
// refused, closed by the server, or the stream's fault); the link is then closed.
bool LinkPump(long inMaxBytes, char* outReason, int inReasonSize);
// Waits at most inMilliseconds for the socket to become readable or connected.
void LinkWait(long inMilliseconds);
// Queues a message; false if it does not fit the output buffer.
bool LinkSend(const char* inText);
// Sends what is queued if the socket takes it at once, then closes.
void LinkClose();
// For an unload while connected, under the loader lock: only the socket is closed.
void LinkAbandon();
LinkState LinkStateNow();
