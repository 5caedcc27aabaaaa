#include "IndiLink.h"

#include "Text.h"

namespace {

TcpLink gLink = TCP_LINK_CLOSED;
IndiStream gStream;

bool FeedStream(void* ioStream, const char* inData, int inLength, char* outReason, int inReasonSize) {
  IndiStream* stream = static_cast<IndiStream*>(ioStream);
  if (StreamFeed(stream, inData, inLength)) return true;
  CopyBounded(outReason, stream->fFault, inReasonSize);
  return false;
}

}  // namespace

bool LinkStart(const char* inHost, long inPort, IndiModel* ioModel, char* outReason, int inReasonSize) {
  LinkClose();
  if (!StreamStart(&gStream, ioModel)) {
    CopyBounded(outReason, "out of memory", inReasonSize);
    return false;
  }
  if (TcpStart(&gLink, inHost, inPort, FeedStream, &gStream, outReason, inReasonSize)) return true;
  StreamStop(&gStream);
  return false;
}

bool LinkPump(long inMaxBytes, char* outReason, int inReasonSize) {
  if (TcpPump(&gLink, inMaxBytes, outReason, inReasonSize)) return true;
  StreamStop(&gStream);
  return false;
}

void LinkWait(long inMilliseconds) { TcpWait(&gLink, inMilliseconds); }

bool LinkSend(const char* inText) {
  int length = 0;
  while (inText[length]) ++length;
  return TcpSend(&gLink, inText, length);
}

void LinkClose() {
  TcpClose(&gLink);
  StreamStop(&gStream);
}

void LinkAbandon() { TcpAbandon(&gLink); }

LinkState LinkStateNow() { return gLink.fState; }
