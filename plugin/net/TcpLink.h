// Module TcpLink: one non-blocking TCP connection, read on the host's thread in
// bounded pieces into the protocol's sink. Each protocol client keeps its own
// TcpLink; nothing here knows a wire format.
#pragma once

#include <windows.h>

enum LinkState : unsigned char { kLinkClosed, kLinkConnecting, kLinkUp };

// Takes what arrived; false with the reason when the stream is broken.
typedef bool (*TcpSink)(void* ioContext, const char* inData, int inLength, char* outReason, int inReasonSize);

const int kTcpOutBytes = 8192;

struct TcpLink {
  UINT_PTR fSocket;  // a SOCKET; winsock2.h stays in TcpLink.cpp
  LinkState fState;
  unsigned char fWinsockStarted;
  unsigned char fPeerClosed;  // the last pump failed because the server closed
  TcpSink fSink;
  void* fSinkContext;
  char fOut[kTcpOutBytes];
  int fOutLength;
};

// A link that is closed: every TcpLink starts as this.
#define TCP_LINK_CLOSED {~static_cast<UINT_PTR>(0), kLinkClosed, 0, 0, nullptr, nullptr, {}, 0}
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
// Completes the connection, sends what is queued and gives at most inMaxBytes of
// what has arrived to the sink. False once the link is broken (the reason says why:
// refused, closed by the server, or the sink's fault); the link is then closed.
bool TcpPump(TcpLink* ioLink, long inMaxBytes, char* outReason, int inReasonSize);
// Waits at most inMilliseconds for the socket to become readable or connected.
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
