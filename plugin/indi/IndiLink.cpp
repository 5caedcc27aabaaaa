/*
 * Holds the one connection to an INDI server in gLink and drives it through a non-blocking socket.
 * LinkStart opens the socket and the stream parser; repeated LinkPump calls then complete the
 * connect, send the queue that LinkSend fills and hand received bytes to StreamFeed, which updates
 * the model. After a failure in either, gLink is closed again and LinkStart can be called anew.
 * The record has no lock, so calls from different threads must not overlap.
 */
#include "IndiLink.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include "Text.h"

namespace {

struct Link {
  SOCKET fSocket;
  LinkState fState;
  // 1 while a WSAStartup still waits for its WSACleanup.
  unsigned char fWinsockStarted;
  IndiStream fStream;
  char fOut[8192];
  // Unsent bytes, counted from fOut[0]; Flush moves the rest down after a partial send.
  int fOutLength;
};
Link gLink = {INVALID_SOCKET, kLinkClosed, 0, {}, {}, 0};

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

// A code outside the table is shown as a number: 10050 gives "a network error (error 10050)".
void SetSocketReason(char* outReason, int inSize, long inCode) {
  for (const ErrorName& name : kErrorNames) {
    if (name.code == inCode) {
      SetReason(outReason, inSize, name.text, 0);
      return;
    }
  }
  SetReason(outReason, inSize, "a network error", inCode);
}

// Sends as much of the queue as the socket takes now; false on a broken socket.
bool Flush(char* outReason, int inReasonSize) {
  while (gLink.fOutLength > 0) {
    const int sent = send(gLink.fSocket, gLink.fOut, gLink.fOutLength, 0);
    if (sent == SOCKET_ERROR) {
      const int code = WSAGetLastError();
      if (code == WSAEWOULDBLOCK) return true;
      SetSocketReason(outReason, inReasonSize, code);
      return false;
    }
    // send may take only a part: with 5000 bytes queued and 3000 sent, bytes 3000 to 4999 move to
    // 0 to 1999. Copying upwards suits this overlap, because each target lies below its source.
    for (int i = sent; i < gLink.fOutLength; ++i) gLink.fOut[i - sent] = gLink.fOut[i];
    gLink.fOutLength -= sent;
  }
  return true;
}

// A finished non-blocking connect shows as writable, a failed one in the except set.
bool FinishConnect(char* outReason, int inReasonSize, bool* outDone) {
  fd_set writable, failed;
  FD_ZERO(&writable);
  FD_ZERO(&failed);
  FD_SET(gLink.fSocket, &writable);
  FD_SET(gLink.fSocket, &failed);
  timeval none = {0, 0};
  *outDone = false;
  // The zero timeout makes this a poll. Winsock ignores the first argument.
  if (select(0, nullptr, &writable, &failed, &none) == SOCKET_ERROR) {
    SetSocketReason(outReason, inReasonSize, WSAGetLastError());
    return false;
  }
  if (FD_ISSET(gLink.fSocket, &failed)) {
    int code = 0;
    int size = sizeof code;
    getsockopt(gLink.fSocket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&code), &size);
    // Being in the failed set already proves the failure, so an error code of 0 still needs a
    // reason to show.
    SetSocketReason(outReason, inReasonSize, code ? code : WSAECONNREFUSED);
    return false;
  }
  if (FD_ISSET(gLink.fSocket, &writable)) {
    gLink.fState = kLinkUp;
    *outDone = true;
  }
  return true;
}

}  // namespace

bool LinkStart(const char* inHost, long inPort, IndiModel* ioModel, char* outReason, int inReasonSize) {
  // StreamStart zeroes the stream without freeing anything, so the memory of a former link must be
  // released first.
  LinkClose();
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) {
    SetReason(outReason, inReasonSize, "the network is not available", 0);
    return false;
  }
  gLink.fWinsockStarted = 1;
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<u_short>(inPort));
  address.sin_addr.s_addr = inet_addr(inHost);
  // Anything but a dotted address is looked up as a name; getaddrinfo blocks until the resolver
  // answers.
  if (address.sin_addr.s_addr == INADDR_NONE) {
    addrinfo hints = {};
    // Asking for IPv4 only is what makes the cast to sockaddr_in below valid.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(inHost, nullptr, &hints, &found) != 0 || !found) {
      SetReason(outReason, inReasonSize, "the host name is unknown", 0);
      LinkClose();
      return false;
    }
    address.sin_addr = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
  }
  gLink.fSocket = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  u_long nonBlocking = 1;
  if (gLink.fSocket == INVALID_SOCKET || ioctlsocket(gLink.fSocket, FIONBIO, &nonBlocking) != 0) {
    // The error code is read before LinkClose, whose own socket calls could replace it.
    SetSocketReason(outReason, inReasonSize, WSAGetLastError());
    LinkClose();
    return false;
  }
  if (!StreamStart(&gLink.fStream, ioModel)) {
    SetReason(outReason, inReasonSize, "out of memory", 0);
    LinkClose();
    return false;
  }
  gLink.fState = kLinkConnecting;
  // WSAEWOULDBLOCK is the normal answer here: the connect is under way, and FinishConnect learns
  // how it ended.
  if (connect(gLink.fSocket, reinterpret_cast<sockaddr*>(&address), sizeof address) == SOCKET_ERROR &&
      WSAGetLastError() != WSAEWOULDBLOCK) {
    SetSocketReason(outReason, inReasonSize, WSAGetLastError());
    LinkClose();
    return false;
  }
  return true;
}

bool LinkPump(long inMaxBytes, char* outReason, int inReasonSize) {
  if (gLink.fState == kLinkClosed) {
    SetReason(outReason, inReasonSize, "not connected", 0);
    return false;
  }
  bool ok = true;
  if (gLink.fState == kLinkConnecting) {
    bool done = false;
    ok = FinishConnect(outReason, inReasonSize, &done);
    // Still connecting is not a failure; messages queued meanwhile wait in fOut.
    if (ok && !done) return true;
  }
  if (ok) ok = Flush(outReason, inReasonSize);
  char buffer[4096];
  while (ok && inMaxBytes > 0) {
    // The last read is cut to what the caller allows: 10000 bytes are read as at most 4096, 4096
    // and 1808.
    const int wanted = inMaxBytes < static_cast<long>(sizeof buffer) ? static_cast<int>(inMaxBytes) : static_cast<int>(sizeof buffer);
    const int received = recv(gLink.fSocket, buffer, wanted, 0);
    if (received == 0) {
      SetReason(outReason, inReasonSize, "the server closed the connection", 0);
      ok = false;
    } else if (received == SOCKET_ERROR) {
      const int code = WSAGetLastError();
      if (code == WSAEWOULDBLOCK) break;
      SetSocketReason(outReason, inReasonSize, code);
      ok = false;
    } else if (!StreamFeed(&gLink.fStream, buffer, received)) {
      SetReason(outReason, inReasonSize, gLink.fStream.fFault, 0);
      ok = false;
    } else {
      inMaxBytes -= received;
      // A short read took all there was: asking again would only say "would block".
      if (received < wanted) break;
    }
  }
  if (!ok) LinkClose();
  return ok;
}

void LinkWait(long inMilliseconds) {
  if (gLink.fState == kLinkClosed) {
    Sleep(static_cast<DWORD>(inMilliseconds));
    return;
  }
  fd_set readable, writable, failed;
  FD_ZERO(&readable);
  FD_ZERO(&writable);
  FD_ZERO(&failed);
  FD_SET(gLink.fSocket, &readable);
  FD_SET(gLink.fSocket, &failed);
  // Asked for only when something waits for it: an idle connected socket is nearly always
  // writable, so select would return at once and the caller's loop would spin.
  if (gLink.fState == kLinkConnecting || gLink.fOutLength) FD_SET(gLink.fSocket, &writable);
  timeval wait = {0, inMilliseconds * 1000};
  select(0, &readable, &writable, &failed, &wait);
}

bool LinkSend(const char* inText) {
  if (gLink.fState == kLinkClosed) return false;
  int length = 0;
  while (inText[length]) ++length;
  // A message is queued whole or not at all, since half of one would spoil the XML. With 8000
  // bytes waiting, 192 more fit and 193 are refused.
  if (length > static_cast<int>(sizeof gLink.fOut) - gLink.fOutLength) return false;
  for (int i = 0; i < length; ++i) gLink.fOut[gLink.fOutLength + i] = inText[i];
  gLink.fOutLength += length;
  return true;
}

// May be called in any state and repeatedly: the socket and Winsock are checked first, and
// StreamStop accepts a stream that was never started.
void LinkClose() {
  if (gLink.fSocket != INVALID_SOCKET) {
    char ignored[8];
    // A socket still connecting can take nothing, so its queue is dropped.
    if (gLink.fState == kLinkUp) Flush(ignored, sizeof ignored);
    shutdown(gLink.fSocket, SD_SEND);
    closesocket(gLink.fSocket);
  }
  gLink.fSocket = INVALID_SOCKET;
  gLink.fState = kLinkClosed;
  gLink.fOutLength = 0;
  StreamStop(&gLink.fStream);
  if (gLink.fWinsockStarted) WSACleanup();
  gLink.fWinsockStarted = 0;
}

// Winsock must not be cleaned up under the loader lock, so WSACleanup is left out, and the parser
// is not freed either. Queued messages are dropped.
void LinkAbandon() {
  if (gLink.fSocket != INVALID_SOCKET) closesocket(gLink.fSocket);
  gLink.fSocket = INVALID_SOCKET;
  gLink.fState = kLinkClosed;
}

LinkState LinkStateNow() { return gLink.fState; }
