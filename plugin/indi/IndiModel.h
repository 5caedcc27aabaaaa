// Module IndiModel: what an INDI server has said, kept as devices' properties
// (device, property, element, state), and the stream adapter that keeps it: bytes
// in, Expat's element callbacks, the model updated. Nothing else knows XML.
//
// The model holds every property of its one device (as many as it defines, up to a
// bound that only a hostile stream reaches) and, of every device, only what choosing
// one needs: its name, its interfaces and its connection. The reader is strict about
// structure and lenient about text: bytes that are not UTF-8 are read as Latin-1 and
// control characters become spaces before Expat sees them; a number that does not
// parse is reported and skipped, its last good value kept. Malformed XML or an
// element larger than kLargestElement ends the stream with a fault.
#pragma once

#include "expat.h"

const int kIndiNameBytes = 64;
const int kIndiTextBytes = 128;
const int kIndiMessageBytes = 256;
const int kIndiMaxElements = 256;     // of one property
const int kIndiMaxProperties = 1024;  // of the device in use
const int kIndiMaxDevices = 64;
const long kLargestElement = 64 * 1024;       // bytes of one top-level element
const long kParserMemoryBudget = 512 * 1024;  // bytes Expat may hold at once

enum IndiState : unsigned char { kStateIdle, kStateOk, kStateBusy, kStateAlert };
enum IndiKind : unsigned char { kKindNumber, kKindSwitch, kKindText, kKindLight, kKindBlob };

struct IndiElement {
  char fName[kIndiNameBytes];
  double fNumber;           // numbers
  unsigned char fSwitchOn;  // switches
  char fText[kIndiTextBytes];  // texts, and every value as received
};

struct IndiProperty {
  unsigned char fInUse;
  IndiKind fKind;
  IndiState fState;
  unsigned char fUnreadableSaid;  // an unreadable value of it has been reported
  char fDevice[kIndiNameBytes];
  char fName[kIndiNameBytes];
  int fElementCount;
  int fElementCapacity;
  IndiElement* fElements;  // the model's own memory
};

struct IndiDevice {
  char fName[kIndiNameBytes];
  long fInterfaces;        // DRIVER_INFO's DRIVER_INTERFACE bits; bit 0 is a telescope
  unsigned char fHasInfo;  // DRIVER_INFO seen
  signed char fConnected;  // CONNECTION's CONNECT: 1 on, 0 off, -1 not yet said
  IndiState fConnectionState;
  char fConnectionMessage[kIndiMessageBytes];  // the message of its last CONNECTION vector
};

// What a top-level element did, for the model's reader.
enum IndiEventKind : unsigned char { kEventDefined, kEventSet, kEventDeleted, kEventMessage, kEventUnreadable };
struct IndiEvent {
  IndiEventKind fKind;
  const IndiProperty* fProperty;  // defined, set or unreadable; null for a message or a deletion
  const char* fDevice;            // may be empty
  const char* fName;              // deleted property's name, empty for the whole device; unreadable element's
  const char* fMessage;           // the element's message attribute, may be empty; the unreadable value
};

struct IndiModel {
  // Properties are kept for this device only; empty keeps none (the device list
  // still fills).
  char fDevice[kIndiNameBytes];
  IndiProperty* fProperties;
  int fPropertyCount;  // slots in use or freed
  int fPropertyCapacity;
  IndiDevice fDevices[kIndiMaxDevices];  // in the order the server first named them
  int fDeviceCount;
  unsigned long fElementsSeen;     // top-level elements of any device, for a sign of life
  unsigned long fDefinitionsSeen;  // def*Vector elements of any device
  void (*fOnEvent)(const IndiEvent& inEvent, void* inContext);
  void* fContext;
};

// Empties the model (keeping its memory) and sets the device whose properties it keeps.
void ModelReset(IndiModel* ioModel, const char* inDevice);
// Gives the model's memory back.
void ModelFree(IndiModel* ioModel);
const IndiProperty* FindProperty(const IndiModel* inModel, const char* inName);
const IndiElement* FindElement(const IndiProperty* inProperty, const char* inName);
// A switch element's state: 1 on, 0 off, -1 no such property or element.
int SwitchState(const IndiModel* inModel, const char* inProperty, const char* inElement);
const IndiDevice* FindDevice(const IndiModel* inModel, const char* inName);

// ---- The stream adapter ---------------------------------------------------------------

struct IndiStream {
  XML_Parser fParser;
  IndiModel* fModel;
  int fDepth;
  long long fFed;      // bytes given to the parser, the opening root element included
  long long fMark;     // where the last complete top-level element ended
  // The top-level element being read.
  unsigned char fInVector;
  unsigned char fIsDefinition;
  IndiProperty fPending;  // with memory of its own
  // The first unreadable number of the vector being read: element and value.
  char fUnreadableElement[kIndiNameBytes];
  char fUnreadableValue[kIndiTextBytes];
  char fMessage[kIndiMessageBytes];
  // The element value being read.
  int fElementIndex;  // -1 when the value is not kept
  char fValue[kIndiTextBytes];
  int fValueLength;
  unsigned char fValueTooLong;
  // A UTF-8 sequence cut by the end of a feed, completed by the next.
  unsigned char fCarry[4];
  int fCarryCount;
  // Set once, with the reason, when the stream is at fault.
  char fFault[160];
};

// False when the parser could not be made (no memory).
bool StreamStart(IndiStream* outStream, IndiModel* ioModel);
// Takes whatever bytes have arrived. False once the stream is at fault (fFault says why).
bool StreamFeed(IndiStream* ioStream, const char* inBytes, long inCount);
void StreamStop(IndiStream* ioStream);
// Bytes that every stream's parser holds now.
long ParserMemoryInUse();
