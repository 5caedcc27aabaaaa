/*
 * Runs TCP connections over non-blocking Winsock sockets, so that connecting, sending and
 * receiving all advance in small steps from repeated calls. A link goes from closed to connecting
 * in TcpStartAt and to up in TcpPump, which also drains the output queue filled by TcpSend and
 * passes received bytes to the link's sink. Host names are looked up beforehand by the TcpResolve
 * functions, whose address goes to TcpStartAt. Links read on notice share one hidden window and a
 * small table, which lets TcpPump skip a recv when nothing has arrived. A failure while starting
 * or pumping ends in TcpClose, which also balances the link's WSAStartup.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include "TcpLink.h"

#include "Text.h"

namespace {

// A zero inCode leaves the number out, so named errors read as plain text; 10050 with "a network
// error" gives "a network error (error 10050)". The result is cut to inSize.
void SetReason(char* outReason, int inSize, const char* inText, long inCode) {
  BoundedText text;
  TextClear(&text);
  TextAppend(&text, inText);
  if (inCode) {
    TextAppend(&text, " (error ");
    TextAppendLong(&text, inCode);
    TextAppend(&text, ")");
  }
  CopyBounded(outReason, text.fText, inSize);
}

struct ErrorName {
  long code;
  const char* text;
};
const ErrorName kErrorNames[] = {
    {WSAECONNREFUSED, "the connection was refused"},
    {WSAECONNRESET, "the server reset the connection"},
    {WSAECONNABORTED, "the connection was aborted"},
    {WSAETIMEDOUT, "the connection timed out"},
    {WSAEHOSTUNREACH, "the host is unreachable"},
    {WSAENETUNREACH, "the network is unreachable"},
};

// Sends as much of the queue as the socket takes now; false on a broken socket.
bool Flush(TcpLink* ioLink, char* outReason, int inReasonSize) {
  while (ioLink->fOutLength > 0) {
    const int sent = send(ioLink->fSocket, ioLink->fOut, ioLink->fOutLength, 0);
    if (sent == SOCKET_ERROR) {
      const int code = WSAGetLastError();
      // A full socket buffer is no failure: the rest stays queued and the next pump tries again.
      if (code == WSAEWOULDBLOCK) return true;
      TcpErrorReason(code, outReason, inReasonSize);
      return false;
    }
    // send may take only part. With 100 bytes queued and 60 taken, the last 40 move to the front
    // and the loop offers them again, so the order of the stream is kept.
    for (int i = sent; i < ioLink->fOutLength; ++i) ioLink->fOut[i - sent] = ioLink->fOut[i];
    ioLink->fOutLength -= sent;
  }
  return true;
}

// A finished non-blocking connect shows as writable, a failed one in the except set.
bool FinishConnect(TcpLink* ioLink, char* outReason, int inReasonSize, bool* outDone) {
  fd_set writable, failed;
  FD_ZERO(&writable);
  FD_ZERO(&failed);
  FD_SET(ioLink->fSocket, &writable);
  FD_SET(ioLink->fSocket, &failed);
  // A zero timeout makes select a poll that returns at once.
  timeval none = {0, 0};
  *outDone = false;
  if (select(0, nullptr, &writable, &failed, &none) == SOCKET_ERROR) {
    TcpErrorReason(WSAGetLastError(), outReason, inReasonSize);
    return false;
  }
  if (FD_ISSET(ioLink->fSocket, &failed)) {
    int code = 0;
    int size = sizeof code;
    getsockopt(ioLink->fSocket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&code), &size);
    // The except set already says the connect failed, so a socket error of 0 is still reported as
    // a failure, under the refused text.
    TcpErrorReason(code ? code : WSAECONNREFUSED, outReason, inReasonSize);
    return false;
  }
  if (FD_ISSET(ioLink->fSocket, &writable)) {
    ioLink->fState = kLinkUp;
    *outDone = true;
  }
  return true;
}

// The links read on notice, and the window their notices come to.
const int kNoticedLinks = 8;
const UINT kSocketNotice = WM_APP + 0x7A2;
TcpLink* gNoticed[kNoticedLinks];
HWND gNoticeWindow = nullptr;
unsigned char gHostDispatches = 0;  // a notice has reached the window through the host's loop
// A count rather than a flag, so that nested loops work: 0, 1, 2, then back to 1 still means one
// of our own loops is running.
int gOwnModalLoops = 0;

LRESULT CALLBACK NoticeProc(HWND inWindow, UINT inMessage, WPARAM inWParam, LPARAM inLParam) {
  if (inMessage != kSocketNotice) return DefWindowProcA(inWindow, inMessage, inWParam, inLParam);
  if (!gOwnModalLoops) gHostDispatches = 1;
  for (TcpLink* link : gNoticed) {
    // The notice carries the socket in its WPARAM. A late one for a socket no longer in the table
    // matches nothing and is dropped.
    if (link && link->fSocket == inWParam) link->fNotified = 1;
  }
  return 0;
}

// Takes the link out of the table and destroys the shared window when no other entry remains. It
// also serves a failed TcpReadOnNotice, where the link was never entered and only an unneeded
// window has to go.
void StopNotices(TcpLink* ioLink) {
  bool any = false;
  for (TcpLink*& link : gNoticed) {
    if (link == ioLink) link = nullptr;
    any = any || link;
  }
  ioLink->fOnBeat = 0;
  // The window's procedure goes with the library: no window is left once no link needs it.
  if (!any && gNoticeWindow) {
    DestroyWindow(gNoticeWindow);
    gNoticeWindow = nullptr;
  }
}

// Nothing to read: no notice since the last recv (or, before the host is known to
// dispatch, no byte waiting), and a recv not yet due.
bool Quiet(TcpLink* ioLink, ULONGLONG inNow) {
  if (!ioLink->fOnBeat || ioLink->fNotified) return false;
  if (gHostDispatches) return inNow - ioLink->fLastRecv < kTcpQuietRecvMs;
  // A close leaves no bytes to count, so the count alone would never reveal it; a recv every 200
  // ms does.
  if (inNow - ioLink->fLastRecv >= kTcpCountedRecvMs) return false;
  u_long waiting = 0;
  // If the count itself fails the link is not quiet, and the recv that follows reports the error.
  return ioctlsocket(ioLink->fSocket, FIONREAD, &waiting) == 0 && waiting == 0;
}

}  // namespace

void TcpOwnModalLoop(int inStep) { gOwnModalLoops += inStep; }

void TcpReadOnNotice(TcpLink* ioLink) {
  if (ioLink->fState == kLinkClosed || ioLink->fOnBeat) return;
  if (!gNoticeWindow) {
    gNoticeWindow = CreateWindowExA(0, "STATIC", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    if (!gNoticeWindow) return;
    SetWindowLongPtrA(gNoticeWindow, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(NoticeProc));
  }
  TcpLink** free = nullptr;
  for (TcpLink*& link : gNoticed) {
    if (!link && !free) free = &link;
  }
  // With all eight places taken, or the request refused, the link stays off the notices: fOnBeat
  // is 0, Quiet returns false and each reading pump calls recv.
  if (!free || WSAAsyncSelect(ioLink->fSocket, gNoticeWindow, kSocketNotice, FD_READ | FD_CLOSE) != 0) {
    StopNotices(ioLink);
    return;
  }
  *free = ioLink;
  ioLink->fOnBeat = 1;
  ioLink->fNotified = 1;  // what came before the notices were asked for
}

void TcpErrorReason(long inCode, char* outReason, int inReasonSize) {
  for (const ErrorName& name : kErrorNames) {
    if (name.code == inCode) {
      SetReason(outReason, inReasonSize, name.text, 0);
      return;
    }
  }
  SetReason(outReason, inReasonSize, "a network error", inCode);
}

const UINT kResolvedMessage = WM_APP + 0x7A1;

// Winsock writes the answer into fBuffer while the lookup runs, so the resolver must stay where it
// is in memory until it is done or ended. A failure here can leave Winsock started or the window
// created, which TcpResolveEnd releases.
ResolveStep TcpResolveBegin(TcpResolver* outResolver, const char* inHost) {
  *outResolver = TcpResolver{};
  outResolver->fAddress = inet_addr(inHost);
  if (outResolver->fAddress != INADDR_NONE) return kResolveDone;
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return kResolveFailed;
  outResolver->fWinsockStarted = 1;
  outResolver->fWindow = CreateWindowExA(0, "STATIC", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  if (outResolver->fWindow) {
    outResolver->fTask = WSAAsyncGetHostByName(outResolver->fWindow, kResolvedMessage, inHost, outResolver->fBuffer,
                                               sizeof outResolver->fBuffer);
  }
  return outResolver->fTask ? kResolvePending : kResolveFailed;
}

ResolveStep TcpResolveCheck(TcpResolver* ioResolver) {
  // Without a task the outcome is already settled and is read back from fAddress, so checking
  // again after the end gives the same answer.
  if (!ioResolver->fTask) return ioResolver->fAddress != INADDR_NONE ? kResolveDone : kResolveFailed;
  MSG message;
  if (!PeekMessageA(&message, ioResolver->fWindow, kResolvedMessage, kResolvedMessage, PM_REMOVE)) return kResolvePending;
  // The request has finished, so TcpResolveEnd must not cancel it.
  ioResolver->fTask = nullptr;
  const hostent* host = reinterpret_cast<const hostent*>(ioResolver->fBuffer);
  if (WSAGETASYNCERROR(message.lParam) || host->h_addrtype != AF_INET || !host->h_addr_list[0]) {
    ioResolver->fAddress = INADDR_NONE;
    return kResolveFailed;
  }
  ioResolver->fAddress = *reinterpret_cast<const unsigned long*>(host->h_addr_list[0]);
  return kResolveDone;
}

// The lookup is cancelled while its window and Winsock still exist, and WSACleanup comes last. The
// cleared fields make a second call harmless, and fAddress is kept for TcpStartAt.
void TcpResolveEnd(TcpResolver* ioResolver) {
  if (ioResolver->fTask) WSACancelAsyncRequest(ioResolver->fTask);
  if (ioResolver->fWindow) DestroyWindow(ioResolver->fWindow);
  if (ioResolver->fWinsockStarted) WSACleanup();
  ioResolver->fTask = nullptr;
  ioResolver->fWindow = nullptr;
  ioResolver->fWinsockStarted = 0;
}

bool TcpStartAt(TcpLink* ioLink, unsigned long inAddress, long inPort, TcpSink inSink, void* inSinkContext,
                char* outReason, int inReasonSize) {
  // Ends any earlier connection on this link first, so the link must already hold valid values,
  // such as TCP_LINK_CLOSED.
  TcpClose(ioLink);
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) {
    SetReason(outReason, inReasonSize, "the network is not available", 0);
    return false;
  }
  ioLink->fWinsockStarted = 1;
  ioLink->fPeerClosed = 0;
  ioLink->fSink = inSink;
  ioLink->fSinkContext = inSinkContext;
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<u_short>(inPort));
  address.sin_addr.s_addr = inAddress;
  ioLink->fSocket = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  u_long nonBlocking = 1;
  // Non-blocking mode is set before connect, which then returns at once with WSAEWOULDBLOCK as its
  // normal answer.
  if (ioLink->fSocket == INVALID_SOCKET || ioctlsocket(ioLink->fSocket, FIONBIO, &nonBlocking) != 0) {
    TcpErrorReason(WSAGetLastError(), outReason, inReasonSize);
    TcpClose(ioLink);
    return false;
  }
  BOOL noDelay = TRUE;
  setsockopt(ioLink->fSocket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay), sizeof noDelay);
  ioLink->fState = kLinkConnecting;
  ioLink->fLastRecv = GetTickCount64();
  if (connect(ioLink->fSocket, reinterpret_cast<sockaddr*>(&address), sizeof address) == SOCKET_ERROR &&
      WSAGetLastError() != WSAEWOULDBLOCK) {
    TcpErrorReason(WSAGetLastError(), outReason, inReasonSize);
    TcpClose(ioLink);
    return false;
  }
  return true;
}

// Works in a fixed order: finish the connect, send the queue, then read. Sending comes before the
// Quiet test, so a link with nothing to read still gets its output out. An inMaxBytes of 0 only
// connects and sends.
bool TcpPump(TcpLink* ioLink, long inMaxBytes, char* outReason, int inReasonSize) {
  if (ioLink->fState == kLinkClosed) {
    SetReason(outReason, inReasonSize, "not connected", 0);
    return false;
  }
  bool ok = true;
  if (ioLink->fState == kLinkConnecting) {
    bool done = false;
    ok = FinishConnect(ioLink, outReason, inReasonSize, &done);
    if (ok && !done) return true;
  }
  if (ok) ok = Flush(ioLink, outReason, inReasonSize);
  const ULONGLONG now = GetTickCount64();
  if (ok && inMaxBytes > 0) {
    if (Quiet(ioLink, now)) return true;
    // A recv takes the notice: Winsock posts the next when more comes (or remains).
    ioLink->fNotified = 0;
    ioLink->fLastRecv = now;
  }
  char buffer[4096];
  while (ok && inMaxBytes > 0) {
    // A limit of 10000 is read as at most 4096, 4096 and 1808 bytes, so one busy link cannot hold
    // the host's thread for long.
    const int wanted = inMaxBytes < static_cast<long>(sizeof buffer) ? static_cast<int>(inMaxBytes) : static_cast<int>(sizeof buffer);
    const int received = recv(ioLink->fSocket, buffer, wanted, 0);
    if (received == 0) {
      ioLink->fPeerClosed = 1;
      SetReason(outReason, inReasonSize, "the server closed the connection", 0);
      ok = false;
    } else if (received == SOCKET_ERROR) {
      const int code = WSAGetLastError();
      if (code == WSAEWOULDBLOCK) break;
      TcpErrorReason(code, outReason, inReasonSize);
      ok = false;
    } else if (!ioLink->fSink(ioLink->fSinkContext, buffer, received, outReason, inReasonSize)) {
      ok = false;
    } else {
      inMaxBytes -= received;
      // A short read took all there was: asking again would only say "would block",
      // and under Wine each asking is a round trip to its server.
      if (received < wanted) break;
    }
  }
  // The reason is already written; TcpClose flushes with a buffer of its own and leaves it alone.
  if (!ok) TcpClose(ioLink);
  return ok;
}

void TcpWait(TcpLink* ioLink, long inMilliseconds) {
  if (ioLink->fState == kLinkClosed) {
    // A closed link still waits, so a caller looping on TcpWait does not spin.
    Sleep(static_cast<DWORD>(inMilliseconds));
    return;
  }
  fd_set readable, writable, failed;
  FD_ZERO(&readable);
  FD_ZERO(&writable);
  FD_ZERO(&failed);
  FD_SET(ioLink->fSocket, &readable);
  FD_SET(ioLink->fSocket, &failed);
  // An idle connected socket is nearly always writable, so watching for that without queued output
  // would end the wait at once.
  if (ioLink->fState == kLinkConnecting || ioLink->fOutLength) FD_SET(ioLink->fSocket, &writable);
  timeval wait = {0, inMilliseconds * 1000};
  select(0, &readable, &writable, &failed, &wait);
  // Set even when the wait timed out, so that Quiet does not hold back the next read.
  ioLink->fNotified = 1;
}

bool TcpSend(TcpLink* ioLink, const char* inData, int inLength) {
  if (ioLink->fState == kLinkClosed) return false;
  // All or nothing: with 8000 bytes queued, 192 are free and a message of 200 is refused whole,
  // never cut. Queuing is also allowed while connecting; the bytes go out once the link is up.
  if (inLength > kTcpOutBytes - ioLink->fOutLength) return false;
  for (int i = 0; i < inLength; ++i) ioLink->fOut[ioLink->fOutLength + i] = inData[i];
  ioLink->fOutLength += inLength;
  return true;
}

// May be called on a link that is already closed, where it finds nothing left to release.
// fPeerClosed is left as it is, so a caller can still read it after a failed pump.
void TcpClose(TcpLink* ioLink) {
  if (ioLink->fOnBeat) StopNotices(ioLink);
  if (ioLink->fSocket != INVALID_SOCKET) {
    char ignored[8];
    if (ioLink->fState == kLinkUp) Flush(ioLink, ignored, sizeof ignored);
    shutdown(ioLink->fSocket, SD_SEND);
    closesocket(ioLink->fSocket);
  }
  ioLink->fSocket = INVALID_SOCKET;
  ioLink->fState = kLinkClosed;
  ioLink->fOutLength = 0;
  if (ioLink->fWinsockStarted) WSACleanup();
  ioLink->fWinsockStarted = 0;
}

void TcpAbandon(TcpLink* ioLink) {
  if (ioLink->fOnBeat) StopNotices(ioLink);
  if (ioLink->fSocket != INVALID_SOCKET) closesocket(ioLink->fSocket);
  ioLink->fSocket = INVALID_SOCKET;
  // fWinsockStarted stays set, since no WSACleanup was made here.
  ioLink->fState = kLinkClosed;
}
