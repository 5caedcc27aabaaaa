#include "IndiLink.h"

#include "Text.h"

namespace {

const int kWaitingSlots = 32;  // more than the client's keys

struct OutMessage {
  char fText[1024];
  int fLength;
};

TcpLink gLink = TCP_LINK_CLOSED;
IndiStream gStream;
// A host given by name is looked up first, without waiting; then the link starts.
TcpResolver gResolver;
unsigned char gResolving = 0;
long gPort = 0;
MountQueue<OutMessage, kWaitingSlots> gWaiting;

// Hands waiting messages to the socket while it has taken all it was given: at most
// one message waits in the link's own buffer.
bool MoveWaiting(char* outReason, int inReasonSize) {
  while (!gLink.fOutLength && gLink.fState != kLinkClosed && gWaiting.Front()) {
    MountQueue<OutMessage, kWaitingSlots>::Entry entry;
    gWaiting.Take(&entry);
    TcpSend(&gLink, entry.fPayload.fText, entry.fPayload.fLength);
    if (gLink.fState == kLinkConnecting) return true;
    if (!TcpPump(&gLink, 0, outReason, inReasonSize)) return false;
  }
  return true;
}

bool FeedStream(void* ioStream, const char* inData, int inLength, char* outReason, int inReasonSize) {
  IndiStream* stream = static_cast<IndiStream*>(ioStream);
  if (StreamFeed(stream, inData, inLength)) return true;
  CopyBounded(outReason, stream->fFault, inReasonSize);
  return false;
}

}  // namespace

bool LinkStart(const char* inHost, long inPort, IndiModel* ioModel, char* outReason, int inReasonSize) {
  LinkClose();
  gWaiting.Clear();
  if (!StreamStart(&gStream, ioModel)) {
    CopyBounded(outReason, "out of memory", inReasonSize);
    return false;
  }
  const ResolveStep step = TcpResolveBegin(&gResolver, inHost);
  gResolving = step == kResolvePending;
  gPort = inPort;
  if (gResolving) return true;
  TcpResolveEnd(&gResolver);
  if (step == kResolveDone &&
      TcpStartAt(&gLink, gResolver.fAddress, inPort, FeedStream, &gStream, outReason, inReasonSize)) {
    TcpReadOnNotice(&gLink);
    return true;
  }
  if (step == kResolveFailed) CopyBounded(outReason, "the host name is unknown", inReasonSize);
  StreamStop(&gStream);
  return false;
}

bool LinkResolving() { return gResolving; }

// The name's answer, once it has come: the link starts to its address.
bool TakeResolved(char* outReason, int inReasonSize) {
  const ResolveStep step = TcpResolveCheck(&gResolver);
  if (step == kResolvePending) return true;
  gResolving = 0;
  TcpResolveEnd(&gResolver);
  if (step == kResolveDone) {
    if (!TcpStartAt(&gLink, gResolver.fAddress, gPort, FeedStream, &gStream, outReason, inReasonSize)) return false;
    TcpReadOnNotice(&gLink);
    return true;
  }
  CopyBounded(outReason, "the host name is unknown", inReasonSize);
  return false;
}

bool LinkPump(long inMaxBytes, char* outReason, int inReasonSize) {
  if (gResolving) {
    if (TakeResolved(outReason, inReasonSize)) return true;
    StreamStop(&gStream);
    return false;
  }
  if (TcpPump(&gLink, inMaxBytes, outReason, inReasonSize) && MoveWaiting(outReason, inReasonSize)) return true;
  gWaiting.Clear();
  StreamStop(&gStream);
  return false;
}

void LinkWait(long inMilliseconds) { TcpWait(&gLink, inMilliseconds); }

bool LinkSend(QueueClass inClass, const QueueKey& inKey, const char* inText) {
  if (gLink.fState == kLinkClosed) return false;
  OutMessage message;
  CopyBounded(message.fText, inText, sizeof message.fText);
  message.fLength = 0;
  while (message.fText[message.fLength]) ++message.fLength;
  return gWaiting.Push(inClass, inKey, message);
}

// What waits goes too, as far as the socket takes it at once.
void LinkClose() {
  MountQueue<OutMessage, kWaitingSlots>::Entry entry;
  while (gLink.fState == kLinkUp && gWaiting.Front() &&
         gWaiting.Front()->fPayload.fLength <= kTcpOutBytes - gLink.fOutLength) {
    gWaiting.Take(&entry);
    TcpSend(&gLink, entry.fPayload.fText, entry.fPayload.fLength);
  }
  gWaiting.Clear();
  TcpClose(&gLink);
  TcpResolveEnd(&gResolver);
  gResolving = 0;
  StreamStop(&gStream);
}

void LinkAbandon() { TcpAbandon(&gLink); }

LinkState LinkStateNow() { return gLink.fState; }
