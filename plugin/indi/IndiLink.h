// Module IndiLink: one non-blocking TCP connection to an INDI server, read on the
// host's thread in bounded pieces into the stream adapter.
#pragma once

#include "IndiModel.h"

enum LinkState : unsigned char { kLinkClosed, kLinkConnecting, kLinkUp };

// False with the reason when the connection cannot even be started (no such host).
// Numeric addresses are taken as they are; a name is resolved first.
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
// For an unload while connected, under the loader lock: the socket is closed, and
// nothing else is done (no send, no WSACleanup, which must not run there).
void LinkAbandon();
LinkState LinkStateNow();
