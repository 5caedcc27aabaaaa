// Module TcpLink: one non-blocking TCP connection, read on the host's thread in
// bounded pieces into the protocol's sink. Each protocol client keeps its own
// TcpLink; nothing here knows a wire format.
#pragma once

#include <windows.h>

enum LinkState : unsigned char { kLinkClosed, kLinkConnecting, kLinkUp };

// Takes what arrived; false with the reason when the stream is broken.
typedef bool (*TcpSink)(void* ioContext, const char* inData, int inLength, char* outReason, int inReasonSize);

const int kTcpOutBytes = 8192;
// A recv at least this often on a link read on notice: of a host that dispatches the
// notices (a close is one of them), and of one that does not (no count shows a close).
const ULONGLONG kTcpQuietRecvMs = 1000;
const ULONGLONG kTcpCountedRecvMs = 200;

struct TcpLink {
  UINT_PTR fSocket;  // a SOCKET; winsock2.h stays in TcpLink.cpp
  LinkState fState;
  unsigned char fWinsockStarted;
  unsigned char fPeerClosed;  // the last pump failed because the server closed
  TcpSink fSink;
  void* fSinkContext;
  char fOut[kTcpOutBytes];
  int fOutLength;
  // Read on the host's beat (TcpReadOnNotice): Winsock's notice of bytes or a close.
  unsigned char fOnBeat;
  unsigned char fNotified;  // a notice came since the last recv
  ULONGLONG fLastRecv;      // GetTickCount64 of the last recv asked
};

// A link that is closed: every TcpLink starts as this.
#define TCP_LINK_CLOSED {~static_cast<UINT_PTR>(0), kLinkClosed, 0, 0, nullptr, nullptr, {}, 0, 0, 0, 0}
// A name resolved without waiting on the host's thread (Winsock's asynchronous
// lookup, its answer posted to a message-only window of the resolver's own and read
// by TcpResolveCheck). A numeric address is done at once.
struct TcpResolver {
  HWND fWindow;
  HANDLE fTask;
  unsigned char fWinsockStarted;
  unsigned long fAddress;  // network order, once done
  char fBuffer[1024];      // MAXGETHOSTSTRUCT
};
enum ResolveStep : unsigned char { kResolvePending, kResolveDone, kResolveFailed };
ResolveStep TcpResolveBegin(TcpResolver* outResolver, const char* inHost);
ResolveStep TcpResolveCheck(TcpResolver* ioResolver);
// Cancels what is pending and frees the window; every begun resolver ends here.
void TcpResolveEnd(TcpResolver* ioResolver);
// Starts the connection to an IPv4 address (network order: a resolver's fAddress):
// nothing here waits. False with the reason when it cannot even be started.
// TCP_NODELAY is set: each message goes out whole at once, and Nagle would hold back
// the next.
bool TcpStartAt(TcpLink* ioLink, unsigned long inAddress, long inPort, TcpSink inSink, void* inSinkContext,
                char* outReason, int inReasonSize);
// A link pumped on every idle call of the host's: under Wine each socket call is a round
// trip to its server, a recv that finds nothing among them, so it is read only when
// bytes wait (and at least every kTcpQuietRecvMs or kTcpCountedRecvMs below). Winsock posts a notice to a message-only window of this module's on the
// thread that started the link, the host's: once the host's loop has dispatched one,
// the link is read when a notice says so; until then (a host that dispatches nothing
// of the plug-in's) it asks the socket how many bytes wait. Called after TcpStartAt.
void TcpReadOnNotice(TcpLink* ioLink);
// The plug-in's own modal loops (its notices, its dialog) dispatch the thread's messages
// too: a notice dispatched there says nothing of the host's loop. Each such loop is
// bracketed: +1 before, -1 after.
void TcpOwnModalLoop(int inStep);
// Completes the connection, sends what is queued and gives at most inMaxBytes of
// what has arrived to the sink. False once the link is broken (the reason says why:
// refused, closed by the server, or the sink's fault); the link is then closed.
bool TcpPump(TcpLink* ioLink, long inMaxBytes, char* outReason, int inReasonSize);
// Waits at most inMilliseconds for the socket to become readable or connected; the
// next pump reads (the host's loop, which dispatches notices, waits meanwhile).
void TcpWait(TcpLink* ioLink, long inMilliseconds);
// Queues inLength bytes; false if they do not fit the output buffer.
bool TcpSend(TcpLink* ioLink, const char* inData, int inLength);
// Sends what is queued if the socket takes it at once, then closes.
void TcpClose(TcpLink* ioLink);
// For an unload while connected, under the loader lock: the socket is closed, and
// nothing else is done (no send, no WSACleanup, which must not run there).
void TcpAbandon(TcpLink* ioLink);
// The reason text for a Winsock error code.
void TcpErrorReason(long inCode, char* outReason, int inReasonSize);
