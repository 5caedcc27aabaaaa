/*
 * Builds a request as one text and reads the reply as a state machine that takes slices of any
 * size. The caller sets the response up with HttpBegin, passes received bytes to HttpFeed, and
 * calls HttpEndOfStream when the peer closes. HttpFeed gathers a line in fLine and hands it to
 * TakeLine, which moves fPhase on; body bytes go straight to fBody. Progress is kept in the
 * HttpResponse, so several replies can be read side by side. Once fPhase is kHttpFailed, fFault
 * holds the reason and feeding has no effect until the next HttpBegin.
 */
#include "AlpacaHttp.h"

namespace {

// The phase set here is also what ends the loop in HttpFeed, so a caller just returns after this.
void Fail(HttpResponse* ioResponse, const char* inWhy) {
  CopyBounded(ioResponse->fFault, inWhy, sizeof ioResponse->fFault);
  ioResponse->fPhase = kHttpFailed;
}

char Lower(char inChar) { return inChar >= 'A' && inChar <= 'Z' ? static_cast<char>(inChar - 'A' + 'a') : inChar; }

// The header's value when inLine is "inName: value" (name in lower case), else null.
const char* HeaderValue(const char* inLine, const char* inName) {
  while (*inName) {
    // A line shorter than the name needs no test of its own: its closing zero differs from the
    // name's character, and the compare stops there.
    if (Lower(*inLine++) != *inName++) return nullptr;
  }
  // The colon must follow at once, so "connection-id: 7" is not taken for "connection".
  if (*inLine++ != ':') return nullptr;
  while (*inLine == ' ' || *inLine == '\t') ++inLine;
  return inLine;
}

// inWord must be in lower case. It is matched anywhere in inText, so "gzip, Chunked" contains
// "chunked".
bool ContainsWord(const char* inText, const char* inWord) {
  for (; *inText; ++inText) {
    int i = 0;
    while (inWord[i] && Lower(inText[i]) == inWord[i]) ++i;
    if (!inWord[i]) return true;
  }
  return false;
}

// Digits of base inBase (10 or 16) up to the end or a ';' (chunk extensions).
bool ParseCount(const char* inText, int inBase, long* outValue) {
  long value = 0;
  bool any = false;
  for (; *inText && *inText != ';' && *inText != ' '; ++inText, any = true) {
    const char c = Lower(*inText);
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (inBase == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (digit < 0) return false;
    value = value * inBase + digit;
    // Checked after each digit so that the next step cannot overflow a 32-bit long: 0x7ffffff * 16
    // + 15 is 0x7fffffff, just its maximum.
    if (value > 0x7ffffff) return false;
  }
  *outValue = value;
  // Text without a digit is refused rather than read as 0. In base 16, "1a;x=y" gives 26.
  return any;
}

void TakeStatusLine(HttpResponse* ioResponse) {
  const char* line = ioResponse->fLine;
  const char prefix[] = "HTTP/1.";
  for (int i = 0; prefix[i]; ++i) {
    if (line[i] != prefix[i]) return Fail(ioResponse, "the server's reply is not HTTP");
  }
  long status = 0;
  if (line[8] != ' ' || !ParseCount(line + 9, 10, &status) || status < 100 || status > 999)
    return Fail(ioResponse, "the server's reply has no status");
  ioResponse->fStatus = static_cast<int>(status);
  if (line[7] == '0') ioResponse->fClose = 1;  // HTTP/1.0 keeps nothing alive
  ioResponse->fPhase = kHttpHeaders;
}

void TakeHeader(HttpResponse* ioResponse) {
  const char* line = ioResponse->fLine;
  if (!*line && ioResponse->fStatus < 200) {
    // An interim reply (100 Continue, 102 Processing): the real one follows.
    HttpBegin(ioResponse);
    // HttpBegin cleared this, yet bytes of this reply have arrived.
    ioResponse->fAnyByte = 1;
    return;
  }
  if (!*line) {
    // Chunked is tested first, so a Content-Length sent beside it has no say in where the body
    // ends.
    if (ioResponse->fChunked) {
      ioResponse->fPhase = kHttpChunkSize;
    } else if (ioResponse->fContentLength == 0) {
      ioResponse->fPhase = kHttpDone;
    } else {
      // With neither length nor chunks, the end of the body is the close itself, so the connection
      // cannot serve another request.
      if (ioResponse->fContentLength < 0) ioResponse->fClose = 1;
      ioResponse->fPhase = kHttpBody;
    }
    return;
  }
  const char* value = nullptr;
  if ((value = HeaderValue(line, "content-length"))) {
    long length = 0;
    if (!ParseCount(value, 10, &length)) return Fail(ioResponse, "the server's reply has a bad Content-Length");
    // Refused before a body byte is stored; exactly 65536 still fits.
    if (length > kHttpBodyBytes) return Fail(ioResponse, "the server's reply is larger than 64 KiB");
    ioResponse->fContentLength = length;
  } else if ((value = HeaderValue(line, "transfer-encoding"))) {
    ioResponse->fChunked = ContainsWord(value, "chunked");
  } else if ((value = HeaderValue(line, "connection"))) {
    if (ContainsWord(value, "close")) ioResponse->fClose = 1;
  }
}

void TakeChunkSize(HttpResponse* ioResponse) {
  long size = 0;
  if (!ParseCount(ioResponse->fLine, 16, &size)) return Fail(ioResponse, "the server's reply has a bad chunk");
  // Counts the chunks already stored too. ParseCount has bounded size, so the sum cannot overflow.
  if (ioResponse->fBodyLength + size > kHttpBodyBytes) return Fail(ioResponse, "the server's reply is larger than 64 KiB");
  ioResponse->fChunkLeft = size;
  // A chunk of size 0 carries no data and ends the body; trailer lines follow up to a blank one.
  ioResponse->fPhase = size ? kHttpChunkData : kHttpTrailer;
}

void TakeLine(HttpResponse* ioResponse) {
  switch (ioResponse->fPhase) {
    case kHttpStatusLine:
      if (!ioResponse->fLine[0]) return;  // a stray line end before the reply
      return TakeStatusLine(ioResponse);
    case kHttpHeaders:
      return TakeHeader(ioResponse);
    case kHttpChunkSize:
      return TakeChunkSize(ioResponse);
    case kHttpChunkEnd:
      if (ioResponse->fLine[0]) return Fail(ioResponse, "the server's reply has a bad chunk");
      ioResponse->fPhase = kHttpChunkSize;
      return;
    case kHttpTrailer:
      if (!ioResponse->fLine[0]) ioResponse->fPhase = kHttpDone;
      return;
    default:
      return;
  }
}

bool InLinePhase(HttpPhase inPhase) {
  return inPhase == kHttpStatusLine || inPhase == kHttpHeaders || inPhase == kHttpChunkSize ||
         inPhase == kHttpChunkEnd || inPhase == kHttpTrailer;
}

}  // namespace

// Needed before the first HttpFeed of each reply. The length starts at -1, since 0 would mean an
// empty body and end the reply at its headers.
void HttpBegin(HttpResponse* outResponse) {
  outResponse->fPhase = kHttpStatusLine;
  outResponse->fStatus = 0;
  outResponse->fContentLength = -1;
  outResponse->fChunked = 0;
  outResponse->fClose = 0;
  outResponse->fAnyByte = 0;
  outResponse->fChunkLeft = 0;
  outResponse->fLineLength = 0;
  outResponse->fFault[0] = 0;
  outResponse->fBodyLength = 0;
  outResponse->fBody[0] = 0;
}

bool HttpFeed(HttpResponse* ioResponse, const char* inData, long inLength) {
  if (inLength > 0) ioResponse->fAnyByte = 1;
  // One slice may cross several phases, so the phase is read anew on each pass. The chunked body
  // "5\r\nhello\r\n0\r\n\r\n" goes from size to data (5 bytes), chunk end, size again (0), trailer
  // and done.
  for (long i = 0; i < inLength && ioResponse->fPhase != kHttpFailed;) {
    const HttpPhase phase = ioResponse->fPhase;
    if (phase == kHttpDone) {
      // A line end after the reply is a server's habit, not more reply.
      if (inData[i] == '\r' || inData[i] == '\n') {
        ++i;
        continue;
      }
      Fail(ioResponse, "the server sent more than its reply");
    } else if (InLinePhase(phase)) {
      const char c = inData[i++];
      if (c == '\n') {
        int length = ioResponse->fLineLength;
        // A bare line feed ends a line as well as CR LF does. The CR may have come in an earlier
        // slice, which is why it is stored and dropped here.
        if (length && ioResponse->fLine[length - 1] == '\r') --length;
        ioResponse->fLine[length] = 0;
        ioResponse->fLineLength = 0;
        TakeLine(ioResponse);
      } else if (ioResponse->fLineLength >= static_cast<int>(sizeof ioResponse->fLine) - 1) {
        // The rest of a long line is dropped: what this client reads of a line (a status,
        // a length, a chunk's size) comes first, and a long header it does not read is no fault.
      } else {
        ioResponse->fLine[ioResponse->fLineLength++] = c;
      }
    } else {
      // Body bytes, as many at once as this phase takes.
      long take = inLength - i;
      // Never take past the chunk or the stated length: what follows belongs to the next phase.
      if (phase == kHttpChunkData && take > ioResponse->fChunkLeft) take = ioResponse->fChunkLeft;
      if (phase == kHttpBody && ioResponse->fContentLength >= 0 &&
          take > ioResponse->fContentLength - ioResponse->fBodyLength)
        take = ioResponse->fContentLength - ioResponse->fBodyLength;
      // Chunks and stated lengths were bounded when they were read, so this stops a body that runs
      // to the close. The zero below has its own byte beyond the limit.
      if (ioResponse->fBodyLength + take > kHttpBodyBytes) {
        Fail(ioResponse, "the server's reply is larger than 64 KiB");
        break;
      }
      for (long k = 0; k < take; ++k) ioResponse->fBody[ioResponse->fBodyLength + k] = inData[i + k];
      ioResponse->fBodyLength += take;
      ioResponse->fBody[ioResponse->fBodyLength] = 0;
      i += take;
      if (phase == kHttpChunkData) {
        ioResponse->fChunkLeft -= take;
        if (!ioResponse->fChunkLeft) ioResponse->fPhase = kHttpChunkEnd;
      } else if (ioResponse->fContentLength >= 0 && ioResponse->fBodyLength == ioResponse->fContentLength) {
        ioResponse->fPhase = kHttpDone;
      }
    }
  }
  return ioResponse->fPhase != kHttpFailed;
}

bool HttpEndOfStream(HttpResponse* ioResponse) {
  if (ioResponse->fPhase == kHttpBody && ioResponse->fContentLength < 0) ioResponse->fPhase = kHttpDone;
  if (ioResponse->fPhase == kHttpDone) return true;
  // An earlier fault keeps its own message, which tells more than the close after it.
  if (ioResponse->fPhase != kHttpFailed) Fail(ioResponse, "the server's reply was cut short");
  return false;
}

void TextAppendFormEncoded(BoundedText* ioText, const char* inText) {
  const char kHex[] = "0123456789ABCDEF";
  // Read as unsigned, so that a byte from 0x80 up gives a valid index into kHex: 0xC3 becomes
  // "%C3".
  for (const unsigned char* c = reinterpret_cast<const unsigned char*>(inText); *c; ++c) {
    const bool plain = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') ||
                       *c == '-' || *c == '.' || *c == '_' || *c == '~';
    char piece[4] = {static_cast<char>(*c), 0, 0, 0};
    if (*c == ' ') {
      piece[0] = '+';
    } else if (!plain) {
      piece[0] = '%';
      piece[1] = kHex[*c >> 4];
      piece[2] = kHex[*c & 15];
    }
    TextAppend(ioText, piece);
  }
}

// inPath and inForm are written as they stand, so the values in inForm must be encoded beforehand
// with TextAppendFormEncoded. A GET carries the form in its address, a PUT in its body.
void HttpRequestText(bool inPut, const char* inPath, const char* inForm, const char* inHost, long inPort,
                     BoundedText* outText) {
  int formLength = 0;
  while (inForm[formLength]) ++formLength;
  TextClear(outText);
  TextAppend(outText, inPut ? "PUT " : "GET ");
  TextAppend(outText, inPath);
  if (!inPut && formLength) {
    TextAppend(outText, "?");
    TextAppend(outText, inForm);
  }
  TextAppend(outText, " HTTP/1.1\r\nHost: ");
  TextAppend(outText, inHost);
  TextAppend(outText, ":");
  TextAppendLong(outText, inPort);
  TextAppend(outText, "\r\nAccept: application/json\r\nConnection: keep-alive\r\n");
  if (inPut) {
    TextAppend(outText, "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: ");
    // Sent for an empty form too, as 0, so the server does not wait for a body.
    TextAppendLong(outText, formLength);
    TextAppend(outText, "\r\n\r\n");
    TextAppend(outText, inForm);
  } else {
    TextAppend(outText, "\r\n");
  }
}

// 4294967295 is followed by 1.
unsigned long NextTransactionId(unsigned long inId) { return inId >= 0xFFFFFFFFUL ? 1 : inId + 1; }

bool WholeNumberIn(double inValue, double inLowest, double inHighest) {
  // The range is tested first because converting a double outside long long is undefined; NaN
  // fails there too. Then 2.5 converts to 2 and differs. The bounds themselves must fit a long
  // long.
  return inValue >= inLowest && inValue <= inHighest && inValue == static_cast<double>(static_cast<long long>(inValue));
}
