// Module AlpacaHttp: the HTTP/1.1 of an Alpaca client. Requests are written whole
// into a buffer; a response is read incrementally, whatever slices the network
// gives, with its body bounded: Content-Length or chunked, or up to the close.
#pragma once

#include "Text.h"

const long kHttpBodyBytes = 64 * 1024;  // an Alpaca reply is a few hundred bytes

enum HttpPhase : unsigned char {
  kHttpStatusLine,
  kHttpHeaders,
  kHttpBody,          // fContentLength bytes, or up to the close when it is -1
  kHttpChunkSize,
  kHttpChunkData,
  kHttpChunkEnd,      // the CRLF after a chunk's data
  kHttpTrailer,
  kHttpDone,
  kHttpFailed,
};

struct HttpResponse {
  HttpPhase fPhase;
  int fStatus;
  long fContentLength;  // -1 when not given
  unsigned char fChunked;
  unsigned char fClose;   // the server closes after this response
  unsigned char fAnyByte;
  long fChunkLeft;
  char fLine[512];
  int fLineLength;
  char fFault[160];
  long fBodyLength;
  char fBody[kHttpBodyBytes + 1];  // zero-terminated
};

void HttpBegin(HttpResponse* outResponse);
// Takes bytes as they arrive; false once the response is at fault (fFault). Bytes
// after a complete response are a fault too, but for line ends: one request is in
// flight at a time. Interim (1xx) replies are skipped, and a line longer than fLine
// is cut, not refused.
bool HttpFeed(HttpResponse* ioResponse, const char* inData, long inLength);
// The server closed the connection: a body that runs to the close ends here.
// False when the response was not complete (cut short).
bool HttpEndOfStream(HttpResponse* ioResponse);

// Appends inText form-encoded (application/x-www-form-urlencoded).
void TextAppendFormEncoded(BoundedText* ioText, const char* inText);

// "GET /inPath?inForm HTTP/1.1" or a PUT with inForm as its form-encoded body,
// with the headers that keep the connection alive.
void HttpRequestText(bool inPut, const char* inPath, const char* inForm, const char* inHost, long inPort,
                     BoundedText* outText);

// Alpaca's ClientTransactionID is a uint32: the one after inId, never 0.
unsigned long NextTransactionId(unsigned long inId);
// Whether a JSON number is a whole number from inLowest to inHighest (1e300, 2.5 and
// NaN are not), so that it converts to an integer without overflow.
bool WholeNumberIn(double inValue, double inLowest, double inHighest);
