// Module IndiLink: the INDI client's TCP link, its stream fed to the property model.
#pragma once

#include "IndiModel.h"
#include "MountQueue.h"
#include "TcpLink.h"

// False with the reason when the connection cannot even be started (no such host). A
// host given by name is looked up without waiting; LinkPump starts the link once it is known.
bool LinkStart(const char* inHost, long inPort, IndiModel* ioModel, char* outReason, int inReasonSize);
// Completes the connection, sends what is queued and feeds at most inMaxBytes of
// what has arrived to the model. False once the link is broken (the reason says why:
// refused, closed by the server, or the stream's fault); the link is then closed.
bool LinkPump(long inMaxBytes, char* outReason, int inReasonSize);
// Waits at most inMilliseconds for the socket to become readable or connected.
void LinkWait(long inMilliseconds);
// Queues a message under inKey (what it sets): a newer message of a key replaces the
// one still waiting, an urgent one goes before all that wait. Messages go to the socket
// one at a time, as it takes them, so that what waits can still be overtaken or
// replaced while a server reads slowly. False only when the queue has no room.
bool LinkSend(QueueClass inClass, const QueueKey& inKey, const char* inText);
// Sends what is queued if the socket takes it at once, then closes.
void LinkClose();
// For an unload while connected, under the loader lock: only the socket is closed.
void LinkAbandon();
LinkState LinkStateNow();
// The host's name is still being looked up (the link is not started yet).
bool LinkResolving();
