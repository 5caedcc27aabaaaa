// Module IndiModel: what an INDI server has said, kept as devices' properties
// (device, property, element, state), and the stream adapter that keeps it: bytes
// in, Expat's element callbacks, the model updated. Nothing else knows XML.
//
// Every size is fixed: a property beyond the capacity, an element beyond a
// property's, a text beyond its field are left out or cut; an element of the stream
// larger than kLargestElement, malformed XML or a number that does not parse ends
// the stream with a fault.
#pragma once

#include "expat.h"

const int kIndiNameBytes = 64;
const int kIndiTextBytes = 128;
const int kIndiMessageBytes = 256;
const int kIndiMaxElements = 24;
const int kIndiMaxProperties = 64;
const int kIndiMaxDevices = 16;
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
  char fDevice[kIndiNameBytes];
  char fName[kIndiNameBytes];
  int fElementCount;
  IndiElement fElements[kIndiMaxElements];
};

struct IndiDevice {
  char fName[kIndiNameBytes];
  long fInterfaces;  // DRIVER_INFO's DRIVER_INTERFACE bits; bit 0 is a telescope
};

// What a top-level element did, for the model's reader.
enum IndiEventKind : unsigned char { kEventDefined, kEventSet, kEventDeleted, kEventMessage };
struct IndiEvent {
  IndiEventKind fKind;
  const IndiProperty* fProperty;  // defined or set; null for a message or a deletion
  const char* fDevice;            // may be empty
  const char* fName;              // deleted property's name, empty for the whole device
  const char* fMessage;           // the element's message attribute, may be empty
};

struct IndiModel {
  // Properties are kept for this device only; empty keeps none (the device list
  // still fills).
  char fDevice[kIndiNameBytes];
  IndiProperty fProperties[kIndiMaxProperties];
  IndiDevice fDevices[kIndiMaxDevices];
  int fDeviceCount;
  unsigned long fElementsSeen;  // top-level elements of any device, for a sign of life
  void (*fOnEvent)(const IndiEvent& inEvent, void* inContext);
  void* fContext;
};

void ModelReset(IndiModel* ioModel, const char* inDevice);
const IndiProperty* FindProperty(const IndiModel* inModel, const char* inName);
const IndiElement* FindElement(const IndiProperty* inProperty, const char* inName);
// A switch element's state: 1 on, 0 off, -1 no such property or element.
int SwitchState(const IndiModel* inModel, const char* inProperty, const char* inElement);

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
  IndiProperty fPending;
  char fMessage[kIndiMessageBytes];
  // The element value being read.
  int fElementIndex;  // -1 when the value is not kept
  char fValue[kIndiTextBytes];
  int fValueLength;
  unsigned char fValueTooLong;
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
