/*
 * Turns the bytes of an INDI server into a table of the chosen device's properties, plus what is
 * needed to choose among the devices. StreamFeed mends the text, ParseSlice hands it to Expat, and
 * the callbacks gather one vector in fPending; its end tag makes EndVector copy it into the model
 * and raise the event, so a half-read vector never shows in the model. StreamStart comes before
 * feeding and StreamStop after; the first fault stays in the stream and ends feeding. The parsers
 * share one plain memory counter, so they must not run on several threads at once.
 */
#include "IndiModel.h"

#include <stdlib.h>
#include <string.h>

#include "IndiNumber.h"
#include "Text.h"

namespace {

// ---- Expat's memory, counted against a budget ----------------------------------------

long gParserMemory = 0;  // bytes held by every parser of the module
// Holds the block's size, which BudgetFree and BudgetRealloc need to give the right amount back to
// the counter.
const size_t kBlockHeader = 8;  // keeps the caller's block 8-byte aligned

// Answers null once the budget would be passed, which Expat treats like a failed malloc. The test
// runs before the header is added, so the sum passed to malloc cannot wrap. Only the caller's
// bytes are counted, not the header.
void* BudgetMalloc(size_t inSize) {
  if (inSize > static_cast<size_t>(kParserMemoryBudget - gParserMemory)) return nullptr;
  unsigned char* block = static_cast<unsigned char*>(malloc(inSize + kBlockHeader));
  if (!block) return nullptr;
  *reinterpret_cast<size_t*>(block) = inSize;
  gParserMemory += static_cast<long>(inSize);
  return block + kBlockHeader;
}

void BudgetFree(void* inBlock) {
  if (!inBlock) return;
  unsigned char* block = static_cast<unsigned char*>(inBlock) - kBlockHeader;
  gParserMemory -= static_cast<long>(*reinterpret_cast<size_t*>(block));
  free(block);
}

// Only growth is tested against the budget: a block going from 1000 to 3000 bytes needs 2000 free.
// Shrinking always passes that test and lowers the counter. On null the old block is still valid
// and still counted, as realloc's contract demands.
void* BudgetRealloc(void* inBlock, size_t inSize) {
  if (!inBlock) return BudgetMalloc(inSize);
  unsigned char* block = static_cast<unsigned char*>(inBlock) - kBlockHeader;
  const size_t oldSize = *reinterpret_cast<size_t*>(block);
  if (inSize > oldSize && inSize - oldSize > static_cast<size_t>(kParserMemoryBudget - gParserMemory)) return nullptr;
  unsigned char* grown = static_cast<unsigned char*>(realloc(block, inSize + kBlockHeader));
  if (!grown) return nullptr;
  *reinterpret_cast<size_t*>(grown) = inSize;
  gParserMemory += static_cast<long>(inSize) - static_cast<long>(oldSize);
  return grown + kBlockHeader;
}

const XML_Memory_Handling_Suite kBudgetSuite = {BudgetMalloc, BudgetRealloc, BudgetFree};

// ---- Element names -----------------------------------------------------------------

struct KindName {
  const char* suffix;  // after "def"/"set"/"new", before "Vector"; and after "def"/"one"
  IndiKind kind;
};
const KindName kKindNames[] = {
    {"Number", kKindNumber}, {"Switch", kKindSwitch}, {"Text", kKindText}, {"Light", kKindLight}, {"BLOB", kKindBlob}};

struct StateName {
  const char* name;
  IndiState state;
};
const StateName kStateNames[] = {{"Idle", kStateIdle}, {"Ok", kStateOk}, {"Busy", kStateBusy}, {"Alert", kStateAlert}};

// Sets outRest only on success, so a caller may read it only after true.
bool StartsWith(const char* inText, const char* inPrefix, const char** outRest) {
  while (*inPrefix && *inText == *inPrefix) {
    ++inText;
    ++inPrefix;
  }
  if (*inPrefix) return false;
  *outRest = inText;
  return true;
}

// "<prefix><Kind><suffix>", e.g. defNumberVector or oneSwitch.
bool KindOf(const char* inName, const char* inPrefix, const char* inSuffix, IndiKind* outKind) {
  const char* rest = nullptr;
  if (!StartsWith(inName, inPrefix, &rest)) return false;
  // For defNumberVector with "def" and "Vector", the rest is "NumberVector"; the Number entry
  // leaves "Vector", which must equal the suffix as a whole. With an empty suffix the same name
  // fails, so a vector's tag is not taken for an element's.
  for (const KindName& entry : kKindNames) {
    const char* after = nullptr;
    if (StartsWith(rest, entry.suffix, &after) && SameText(after, inSuffix)) {
      *outKind = entry.kind;
      return true;
    }
  }
  return false;
}

// Expat passes names and values in turn, closed by a null. A missing attribute reads as an empty
// string, never null, so callers cannot tell it from one that is present but empty.
const char* Attribute(const XML_Char** inAttributes, const char* inName) {
  for (int i = 0; inAttributes[i]; i += 2) {
    if (SameText(inAttributes[i], inName)) return inAttributes[i + 1];
  }
  return "";
}

// A state that is missing or unknown counts as idle.
IndiState StateOf(const char* inText) {
  for (const StateName& entry : kStateNames) {
    if (SameText(entry.name, inText)) return entry.state;
  }
  return kStateIdle;
}

// Works in place: a value sent on its own line, such as a line feed, two spaces, 12.5 and a line
// feed, becomes 12.5. Text of blanks alone becomes empty, since the end never moves before the
// start.
void Trim(char* ioText) {
  char* start = ioText;
  while (*start == ' ' || *start == '\t' || *start == '\n' || *start == '\r') ++start;
  char* end = start + strlen(start);
  while (end > start && (end[-1] == ' ' || end[-1] == '\t' || end[-1] == '\n' || end[-1] == '\r')) --end;
  *end = 0;
  if (start != ioText) memmove(ioText, start, static_cast<size_t>(end - start) + 1);
}

// The first reason wins, so a later consequence cannot hide the cause. XML_FALSE stops the parser
// for good: it cannot be resumed, and a new StreamStart is needed.
void Fault(IndiStream* ioStream, const char* inReason, const char* inDetail) {
  if (ioStream->fFault[0]) return;
  BoundedText text;
  TextClear(&text);
  TextAppend(&text, inReason);
  if (inDetail && *inDetail) {
    TextAppend(&text, " ");
    TextAppend(&text, inDetail);
  }
  CopyBounded(ioStream->fFault, text.fText, static_cast<int>(sizeof ioStream->fFault));
  XML_StopParser(ioStream->fParser, XML_FALSE);
}

// ---- The model's memory ------------------------------------------------------------

const int kMaxModelElements = 16384;  // of every property together: bounds a hostile stream

int ModelElements(const IndiModel* inModel) {
  int count = 0;
  for (int i = 0; i < inModel->fPropertyCount; ++i) {
    if (inModel->fProperties[i].fInUse) count += inModel->fProperties[i].fElementCount;
  }
  return count;
}

// Doubles from 8 so that adding elements one by one seldom reallocates, but goes straight to a
// larger need: 40 elements into an empty property give a capacity of 40. On failure the old array
// and its capacity stay as they were. A success may move the array, so element pointers taken
// earlier are void.
bool ReserveElements(IndiProperty* ioProperty, int inCount) {
  if (inCount <= ioProperty->fElementCapacity) return true;
  int capacity = ioProperty->fElementCapacity ? ioProperty->fElementCapacity * 2 : 8;
  if (capacity < inCount) capacity = inCount;
  void* grown = realloc(ioProperty->fElements, static_cast<size_t>(capacity) * sizeof(IndiElement));
  if (!grown) return false;
  ioProperty->fElements = static_cast<IndiElement*>(grown);
  ioProperty->fElementCapacity = capacity;
  return true;
}

// Everything but the memory; false when the elements do not fit.
bool CopyProperty(IndiProperty* outTo, const IndiProperty& inFrom) {
  // Room comes first, while the target is still untouched. The struct assignment below would
  // overwrite the target's array pointer with the source's, and both would then free the same
  // block; so the target's own pointer and capacity are put back.
  if (!ReserveElements(outTo, inFrom.fElementCount)) return false;
  IndiElement* elements = outTo->fElements;
  const int capacity = outTo->fElementCapacity;
  *outTo = inFrom;
  outTo->fElements = elements;
  outTo->fElementCapacity = capacity;
  if (inFrom.fElementCount) memcpy(elements, inFrom.fElements, static_cast<size_t>(inFrom.fElementCount) * sizeof(IndiElement));
  return true;
}

IndiProperty* FindSlot(IndiModel* ioModel, const char* inName) {
  for (int i = 0; i < ioModel->fPropertyCount; ++i) {
    IndiProperty& property = ioModel->fProperties[i];
    if (property.fInUse && SameText(property.fName, inName)) return &property;
  }
  return nullptr;
}

// Takes a deleted property's slot before growing the table, and with it the element array that
// slot still owns. Growth may move the whole table, so IndiProperty pointers held from before are
// void afterwards. The slot is not yet in use: CopyProperty makes it so by copying fInUse from the
// pending vector.
IndiProperty* FreeSlot(IndiModel* ioModel) {
  for (int i = 0; i < ioModel->fPropertyCount; ++i) {
    if (!ioModel->fProperties[i].fInUse) return &ioModel->fProperties[i];
  }
  if (ioModel->fPropertyCount == ioModel->fPropertyCapacity) {
    if (ioModel->fPropertyCapacity >= kIndiMaxProperties) return nullptr;
    const int capacity = ioModel->fPropertyCapacity ? ioModel->fPropertyCapacity * 2 : 32;
    void* grown = realloc(ioModel->fProperties, static_cast<size_t>(capacity) * sizeof(IndiProperty));
    if (!grown) return nullptr;
    ioModel->fProperties = static_cast<IndiProperty*>(grown);
    // The new slots need a null array and zero capacity, because ReserveElements reallocates and
    // ModelFree frees whatever stands there.
    memset(ioModel->fProperties + ioModel->fPropertyCapacity, 0,
           static_cast<size_t>(capacity - ioModel->fPropertyCapacity) * sizeof(IndiProperty));
    ioModel->fPropertyCapacity = capacity;
  }
  return &ioModel->fProperties[ioModel->fPropertyCount++];
}

// ---- Every device: what choosing one needs ----------------------------------------

IndiDevice* NoteDevice(IndiModel* ioModel, const char* inName) {
  for (int i = 0; i < ioModel->fDeviceCount; ++i) {
    if (SameText(ioModel->fDevices[i].fName, inName)) return &ioModel->fDevices[i];
  }
  if (ioModel->fDeviceCount >= kIndiMaxDevices) return nullptr;
  IndiDevice* device = &ioModel->fDevices[ioModel->fDeviceCount++];
  memset(device, 0, sizeof *device);
  CopyBounded(device->fName, inName, kIndiNameBytes);
  // -1 is not known, until a CONNECTION vector says 1 or 0.
  device->fConnected = -1;
  return device;
}

// Runs for devices other than the chosen one too, which is how a device can be picked before its
// properties are kept.
void NoteDeviceProperty(IndiStream* ioStream, const IndiProperty& inProperty) {
  IndiDevice* device = NoteDevice(ioStream->fModel, inProperty.fDevice);
  if (!device) return;
  if (SameText(inProperty.fName, "DRIVER_INFO")) {
    const IndiElement* interfaces = FindElement(&inProperty, "DRIVER_INTERFACE");
    double bits = 0;
    // Without a readable interface number the device has no interface bits, yet still counts as
    // having sent its info.
    if (!interfaces || !ParseNumber(interfaces->fText, &bits)) bits = 0;
    device->fInterfaces = static_cast<long>(bits);
    device->fHasInfo = 1;
  } else if (SameText(inProperty.fName, "CONNECTION")) {
    const IndiElement* connect = FindElement(&inProperty, "CONNECT");
    // A vector that leaves out CONNECT keeps the last known answer, while the state and message
    // below are still taken over.
    if (connect) device->fConnected = connect->fSwitchOn ? 1 : 0;
    device->fConnectionState = inProperty.fState;
    CopyBounded(device->fConnectionMessage, ioStream->fMessage, kIndiMessageBytes);
  }
}

// Runs inside XML_Parse, so the receiver must not stop the stream, which would free the parser in
// use. The message and name may lie in Expat's or the stream's buffers and must be copied if they
// are needed after the call.
void Emit(IndiModel* ioModel, IndiEventKind inKind, const IndiProperty* inProperty, const char* inDevice,
          const char* inName, const char* inMessage) {
  if (!ioModel->fOnEvent) return;
  const IndiEvent event = {inKind, inProperty, inDevice, inName, inMessage};
  ioModel->fOnEvent(event, ioModel->fContext);
}

// ---- Expat's callbacks -----------------------------------------------------------------

// Whether the vector being read is one the model keeps whole: its device's, or, of
// any device, the two properties that choosing a device reads.
bool KeptWhole(const IndiStream* inStream, const char* inDevice, const char* inName) {
  return SameText(inDevice, inStream->fModel->fDevice) || SameText(inName, "DRIVER_INFO") ||
         SameText(inName, "CONNECTION");
}

// Prepares fPending for the values that follow. A definition starts empty, while a set of a
// property the model holds starts from a copy of it, because a set may name only some elements: if
// X and Y are kept and only X arrives, Y must survive the copy back in EndVector.
void StartVector(IndiStream* ioStream, const XML_Char** inAttributes, IndiKind inKind, bool inIsDefinition) {
  IndiModel* model = ioStream->fModel;
  IndiProperty& pending = ioStream->fPending;
  const char* device = Attribute(inAttributes, "device");
  const char* name = Attribute(inAttributes, "name");
  ioStream->fInVector = 1;
  ioStream->fIsDefinition = inIsDefinition ? 1 : 0;
  ioStream->fUnreadableElement[0] = 0;
  // Counted before the filter by device, so definitions of devices that are not kept count too.
  if (inIsDefinition) ++model->fDefinitionsSeen;
  CopyBounded(ioStream->fMessage, Attribute(inAttributes, "message"), kIndiMessageBytes);
  const IndiProperty* existing =
      inIsDefinition || !SameText(device, model->fDevice) ? nullptr : FindSlot(model, name);
  pending.fElementCount = 0;
  // When the copy does not fit, the vector is read as if the property were unknown.
  if (existing && !CopyProperty(&pending, *existing)) existing = nullptr;
  if (!existing) {
    pending.fElementCount = 0;
    pending.fUnreadableSaid = 0;
    CopyBounded(pending.fDevice, device, kIndiNameBytes);
    CopyBounded(pending.fName, name, kIndiNameBytes);
  }
  // Copied into the model's slot with the rest, which is what brings a new slot into use.
  pending.fInUse = 1;
  pending.fKind = inKind;
  const char* state = Attribute(inAttributes, "state");
  // A set of a kept property that carries no state leaves the copied one standing; a definition
  // without one becomes idle.
  if (*state || inIsDefinition) pending.fState = StateOf(state);
  // Devices not in use: only what choosing one needs.
  if (!KeptWhole(ioStream, device, name)) ioStream->fInVector = 0;
}

// Leaves in fElementIndex where the value goes: an index, or -1 when there is no place for it,
// whose text is then read and dropped. OnStart uses -2 for a tag that is no value of this vector
// at all.
void StartValue(IndiStream* ioStream, const XML_Char** inAttributes) {
  IndiProperty& pending = ioStream->fPending;
  const char* name = Attribute(inAttributes, "name");
  ioStream->fValueLength = 0;
  ioStream->fValue[0] = 0;
  ioStream->fValueTooLong = 0;
  ioStream->fElementIndex = -1;
  for (int i = 0; i < pending.fElementCount; ++i) {
    if (SameText(pending.fElements[i].fName, name)) ioStream->fElementIndex = i;
  }
  // A set adds no element to a property the model keeps; of one it does not keep
  // (another device's, or one of its own it has not been told of) it is all there is.
  const bool mayAdd = ioStream->fIsDefinition || !FindSlot(ioStream->fModel, pending.fName) ||
                      !SameText(pending.fDevice, ioStream->fModel->fDevice);
  // Past the bound, or without memory, the index stays -1 and the rest of the vector is still
  // read. A name repeated within a definition finds its earlier element above and overwrites it
  // instead of adding a second.
  if (ioStream->fElementIndex < 0 && mayAdd && pending.fElementCount < kIndiMaxElements &&
      ReserveElements(&pending, pending.fElementCount + 1)) {
    IndiElement& element = pending.fElements[pending.fElementCount];
    CopyBounded(element.fName, name, kIndiNameBytes);
    element.fNumber = 0;
    element.fSwitchOn = 0;
    element.fText[0] = 0;
    ioStream->fElementIndex = pending.fElementCount++;
  }
}

// Stores the finished text in its element, as number and switch as well. In a fresh definition an
// unreadable number leaves the 0 and the empty text that StartValue set.
void EndValue(IndiStream* ioStream) {
  IndiProperty& pending = ioStream->fPending;
  Trim(ioStream->fValue);
  if (ioStream->fElementIndex < 0) return;
  IndiElement& element = pending.fElements[ioStream->fElementIndex];
  double number = 0;
  if (pending.fKind == kKindNumber && (ioStream->fValueTooLong || !ParseNumber(ioStream->fValue, &number))) {
    // Skipped: the element keeps its last good value.
    if (!ioStream->fUnreadableElement[0]) {
      CopyBounded(ioStream->fUnreadableElement, element.fName, kIndiNameBytes);
      CopyBounded(ioStream->fUnreadableValue, ioStream->fValue, kIndiTextBytes);
    }
    return;
  }
  CopyBounded(element.fText, ioStream->fValue, kIndiTextBytes);
  element.fNumber = number;
  element.fSwitchOn = SameText(ioStream->fValue, "On") ? 1 : 0;
}

// Commits the pending vector. The device list is updated before the test for the chosen device,
// since otherwise the other devices would never be listed.
void EndVector(IndiStream* ioStream) {
  IndiModel* model = ioStream->fModel;
  IndiProperty& pending = ioStream->fPending;
  ioStream->fInVector = 0;
  if (!pending.fDevice[0] || !pending.fName[0]) return;
  NoteDeviceProperty(ioStream, pending);
  if (!SameText(pending.fDevice, model->fDevice)) return;
  IndiProperty* slot = FindSlot(model, pending.fName);
  if (!slot && !ioStream->fIsDefinition) return;  // a set of a property never defined
  // The property's old elements are about to be replaced, so they do not count. With 16380 in the
  // model, 4 of them in this property, a new version of 10 makes 16376 + 10 = 16386, over the
  // bound of 16384; it is dropped and the old version stays.
  const int others = ModelElements(model) - (slot ? slot->fElementCount : 0);
  if (others + pending.fElementCount > kMaxModelElements) return;
  if (!slot) slot = FreeSlot(model);
  if (!slot) return;  // the model is at its bound
  const bool unreadable = ioStream->fUnreadableElement[0] != 0;
  // Read before the copy overwrites it. A reused slot still carries the flag of the property it
  // held before, hence the test of fInUse.
  const bool alreadySaid = slot->fInUse && slot->fUnreadableSaid;
  if (!CopyProperty(slot, pending)) {
    slot->fInUse = 0;
    return;
  }
  // A repeated definition arrives with the flag cleared, so it is restored here; otherwise each
  // redefinition would bring the report again.
  slot->fUnreadableSaid = alreadySaid || unreadable;
  Emit(model, ioStream->fIsDefinition ? kEventDefined : kEventSet, slot, slot->fDevice, slot->fName, ioStream->fMessage);
  // Once per property: a device that keeps sending it would otherwise say it again and again.
  if (unreadable && !alreadySaid)
    Emit(model, kEventUnreadable, slot, slot->fDevice, ioStream->fUnreadableElement, ioStream->fUnreadableValue);
}

// Without a name the whole device goes: its connection is unknown again, and, if it is the chosen
// one, every property is dropped. Slots are only marked free and keep their arrays for FreeSlot.
// The event is raised even if no property matched.
void DeleteProperty(IndiStream* ioStream, const XML_Char** inAttributes) {
  IndiModel* model = ioStream->fModel;
  const char* device = Attribute(inAttributes, "device");
  const char* name = Attribute(inAttributes, "name");
  if (!*name) {
    for (int i = 0; i < model->fDeviceCount; ++i) {
      if (SameText(model->fDevices[i].fName, device)) model->fDevices[i].fConnected = -1;
    }
  }
  if (!SameText(device, model->fDevice)) return;
  for (int i = 0; i < model->fPropertyCount; ++i) {
    IndiProperty& property = model->fProperties[i];
    if (property.fInUse && (!*name || SameText(property.fName, name))) property.fInUse = 0;
  }
  Emit(model, kEventDeleted, nullptr, device, name, Attribute(inAttributes, "message"));
}

void XMLCALL OnStart(void* inContext, const XML_Char* inName, const XML_Char** inAttributes) {
  IndiStream* stream = static_cast<IndiStream*>(inContext);
  // Depth 1 is the made-up root, 2 a message of the server, 3 a value inside a vector. Deeper tags
  // only move the count.
  const int depth = ++stream->fDepth;
  IndiKind kind = kKindNumber;
  if (depth == 2) {
    if (KindOf(inName, "def", "Vector", &kind)) {
      StartVector(stream, inAttributes, kind, true);
    } else if (KindOf(inName, "set", "Vector", &kind)) {
      StartVector(stream, inAttributes, kind, false);
    } else if (SameText(inName, "message")) {
      Emit(stream->fModel, kEventMessage, nullptr, Attribute(inAttributes, "device"), "", Attribute(inAttributes, "message"));
    } else if (SameText(inName, "delProperty")) {
      DeleteProperty(stream, inAttributes);
    }
    // Anything else (newXVector, getProperties, unknown elements) is skipped whole.
  } else if (depth == 3 && stream->fInVector) {
    const IndiKind vectorKind = stream->fPending.fKind;
    // The element must match the vector in form and kind: defNumber within defNumberVector,
    // oneNumber within setNumberVector. A oneSwitch within setNumberVector is passed over.
    if ((stream->fIsDefinition && KindOf(inName, "def", "", &kind) && kind == vectorKind) ||
        (!stream->fIsDefinition && KindOf(inName, "one", "", &kind) && kind == vectorKind)) {
      StartValue(stream, inAttributes);
    } else {
      stream->fElementIndex = -2;  // not a value of this vector
    }
  }
}

void XMLCALL OnEnd(void* inContext, const XML_Char*) {
  IndiStream* stream = static_cast<IndiStream*>(inContext);
  // Takes the depth before the decrement, so an end tag sees the same number as its start tag.
  const int depth = stream->fDepth--;
  if (depth == 3 && stream->fInVector && stream->fElementIndex != -2) EndValue(stream);
  // Text between two values must not be added to the one just closed.
  if (depth == 3) stream->fElementIndex = -2;
  if (depth == 2) {
    ++stream->fModel->fElementsSeen;
    if (stream->fInVector && !stream->fFault[0]) EndVector(stream);
    stream->fInVector = 0;
    // The position just after this message, in Expat's count, from which ParseSlice measures how
    // long the next one has grown.
    stream->fMark = XML_GetCurrentByteIndex(stream->fParser) + XML_GetCurrentByteCount(stream->fParser);
  }
}

// Expat may hand over one value in several pieces, so they are appended. Blanks around the value
// use up room too, since trimming waits for EndValue. What goes beyond the buffer is dropped and
// flagged: a text is stored cut, a number is refused.
void XMLCALL OnCharacters(void* inContext, const XML_Char* inText, int inLength) {
  IndiStream* stream = static_cast<IndiStream*>(inContext);
  if (stream->fDepth != 3 || !stream->fInVector || stream->fElementIndex == -2) return;
  for (int i = 0; i < inLength; ++i) {
    if (stream->fValueLength >= kIndiTextBytes - 1) {
      stream->fValueTooLong = 1;
      break;
    }
    stream->fValue[stream->fValueLength++] = inText[i];
  }
  stream->fValue[stream->fValueLength] = 0;
}

// Fed first by StreamStart and never closed, so that the server's many top-level messages form one
// document to Expat.
const char kRootElement[] = "<indi>";  // the stream itself has no root
const long kSlice = 4096;  // bytes per parse, so that a long element is caught near the limit

// fFed counts mended bytes, the made-up root included, as Expat's own index does; the two can
// therefore be subtracted. False means that the fault is set.
bool ParseSlice(IndiStream* ioStream, const char* inBytes, long inCount) {
  ioStream->fFed += inCount;
  // An allocation refused by the budget also ends here, as Expat's out of memory error.
  if (XML_Parse(ioStream->fParser, inBytes, static_cast<int>(inCount), XML_FALSE) == XML_STATUS_ERROR) {
    if (!ioStream->fFault[0]) {
      BoundedText detail;
      TextClear(&detail);
      TextAppend(&detail, XML_ErrorString(XML_GetErrorCode(ioStream->fParser)));
      TextAppend(&detail, " at byte ");
      // The 6 bytes of the root are taken off, so Expat's index 106 is reported as byte 100. The
      // position is in the mended text, where a Latin-1 byte has become two.
      TextAppendLong(&detail, static_cast<long>(XML_GetCurrentByteIndex(ioStream->fParser) - (sizeof kRootElement - 1)));
      Fault(ioStream, "malformed XML:", detail.fText);
    }
    return false;
  }
  // Measures everything since the last complete message. As the test follows each slice, an
  // element can pass the limit by part of a slice before it is caught.
  if (ioStream->fFed - ioStream->fMark > kLargestElement) {
    Fault(ioStream, "an element larger than 64 KiB", nullptr);
    return false;
  }
  return true;
}

// ---- Text as drivers send it ------------------------------------------------------
// INDI servers pass their drivers' bytes through unchecked, and drivers send Latin-1,
// uninitialised memory and control characters. Before Expat sees them: a byte that
// does not begin a well-formed UTF-8 sequence is taken as Latin-1, a control
// character other than tab, line feed and return becomes a space, and the two
// non-characters XML forbids become U+FFFD.

// Bytes of the sequence that inLead begins (0: not a lead byte), and the range of its
// second byte (which excludes overlong forms, surrogates and code points past U+10FFFF).
int SequenceLength(unsigned char inLead, unsigned char* outLow, unsigned char* outHigh) {
  struct Lead {
    unsigned char fFirst, fLast, fLength, fLow, fHigh;
  };
  static const Lead kLeads[] = {{0xC2, 0xDF, 2, 0x80, 0xBF}, {0xE0, 0xE0, 3, 0xA0, 0xBF}, {0xE1, 0xEC, 3, 0x80, 0xBF},
                                {0xED, 0xED, 3, 0x80, 0x9F}, {0xEE, 0xEF, 3, 0x80, 0xBF}, {0xF0, 0xF0, 4, 0x90, 0xBF},
                                {0xF1, 0xF3, 4, 0x80, 0xBF}, {0xF4, 0xF4, 4, 0x80, 0x8F}};
  for (const Lead& lead : kLeads) {
    if (inLead >= lead.fFirst && inLead <= lead.fLast) {
      *outLow = lead.fLow;
      *outHigh = lead.fHigh;
      return lead.fLength;
    }
  }
  return 0;
}

// Well-formed bytes of inBytes into outBytes (room for 2 * inCount + 4); answers how
// many were written. A sequence cut by the end is left in ioStream's carry.
long MendText(IndiStream* ioStream, const unsigned char* inBytes, long inCount, char* outBytes) {
  long written = 0;
  for (long at = 0; at < inCount;) {
    const unsigned char c = inBytes[at];
    if (c < 0x80) {
      outBytes[written++] = c < 0x20 && c != '\t' && c != '\n' && c != '\r' ? ' ' : static_cast<char>(c);
      ++at;
      continue;
    }
    unsigned char low = 0, high = 0;
    const int length = SequenceLength(c, &low, &high);
    int good = length ? 1 : 0;
    // Counts how many bytes from the lead on fit. Only the second byte has the special range: E0
    // 80 stops at 1, because E0 demands at least A0.
    while (good && good < length && at + good < inCount) {
      const unsigned char next = inBytes[at + good];
      const bool fits = good == 1 ? next >= low && next <= high : next >= 0x80 && next <= 0xBF;
      if (!fits) break;
      ++good;
    }
    if (length && good == length) {
      // U+FFFE and U+FFFF are EF BF BE and EF BF BF; the replacement EF BF BD has the same length.
      const bool forbidden = length == 3 && c == 0xEF && inBytes[at + 1] == 0xBF && inBytes[at + 2] >= 0xBE;
      for (int i = 0; i < length; ++i) outBytes[written++] = static_cast<char>(forbidden ? "\xEF\xBF\xBD"[i] : inBytes[at + i]);
      at += length;
    } else if (good && at + good == inCount) {
      // Cut by the end of what has arrived: the rest comes with the next bytes.
      memcpy(ioStream->fCarry, inBytes + at, static_cast<size_t>(good));
      // At most 3 bytes, since a full sequence of 4 would have been written. StreamFeed puts them
      // before the next bytes.
      ioStream->fCarryCount = good;
      return written;
    } else {
      // Only the lead byte is used up, and the bytes after it are looked at afresh. E9 followed by
      // a space gives C3 A9 and then the space: E9 >> 6 is 3, and E9 & 3F is 29. This doubling is
      // why the output needs twice the input's room.
      outBytes[written++] = static_cast<char>(0xC0 | (c >> 6));  // the byte as Latin-1
      outBytes[written++] = static_cast<char>(0x80 | (c & 0x3F));
      ++at;
    }
  }
  return written;
}

}  // namespace

// Empties the model for a new connection and names the device to keep. Element arrays and the
// event hook stay. It reads the property count, so the model must already hold valid contents or
// zeroes.
void ModelReset(IndiModel* ioModel, const char* inDevice) {
  CopyBounded(ioModel->fDevice, inDevice ? inDevice : "", kIndiNameBytes);
  for (int i = 0; i < ioModel->fPropertyCount; ++i) ioModel->fProperties[i].fInUse = 0;
  ioModel->fDeviceCount = 0;
  ioModel->fElementsSeen = 0;
  ioModel->fDefinitionsSeen = 0;
}

// Slots not in use are freed too, as they still own their arrays. Pointer and counts are cleared
// before ModelReset walks the table, and the model can be filled again afterwards.
void ModelFree(IndiModel* ioModel) {
  for (int i = 0; i < ioModel->fPropertyCount; ++i) free(ioModel->fProperties[i].fElements);
  free(ioModel->fProperties);
  ioModel->fProperties = nullptr;
  ioModel->fPropertyCount = ioModel->fPropertyCapacity = 0;
  ModelReset(ioModel, "");
}

// The pointer holds until the stream is fed again or the model is freed: a new definition may move
// the table, and a deletion may hand the slot to another property.
const IndiProperty* FindProperty(const IndiModel* inModel, const char* inName) {
  for (int i = 0; i < inModel->fPropertyCount; ++i) {
    const IndiProperty& property = inModel->fProperties[i];
    if (property.fInUse && SameText(property.fName, inName)) return &property;
  }
  return nullptr;
}

// Accepts a null property, so a lookup can be chained straight onto FindProperty.
const IndiElement* FindElement(const IndiProperty* inProperty, const char* inName) {
  if (!inProperty) return nullptr;
  for (int i = 0; i < inProperty->fElementCount; ++i) {
    if (SameText(inProperty->fElements[i].fName, inName)) return &inProperty->fElements[i];
  }
  return nullptr;
}

// 1 for on, 0 for off, -1 when the property or the element is not there; a plain truth test would
// take the missing one for on.
int SwitchState(const IndiModel* inModel, const char* inProperty, const char* inElement) {
  const IndiElement* element = FindElement(FindProperty(inModel, inProperty), inElement);
  return element ? element->fSwitchOn : -1;
}

const IndiDevice* FindDevice(const IndiModel* inModel, const char* inName) {
  for (int i = 0; i < inModel->fDeviceCount; ++i) {
    if (SameText(inModel->fDevices[i].fName, inName)) return &inModel->fDevices[i];
  }
  return nullptr;
}

// Clears the stream without freeing anything, so an earlier use must have gone through StreamStop.
// Expat keeps the stream's address, so the stream must stay in place, and the model must outlive
// it.
bool StreamStart(IndiStream* outStream, IndiModel* ioModel) {
  memset(outStream, 0, sizeof *outStream);
  outStream->fModel = ioModel;
  outStream->fElementIndex = -2;
  outStream->fParser = XML_ParserCreate_MM(nullptr, &kBudgetSuite, nullptr);
  if (!outStream->fParser) return false;
  XML_SetUserData(outStream->fParser, outStream);
  XML_SetElementHandler(outStream->fParser, OnStart, OnEnd);
  XML_SetCharacterDataHandler(outStream->fParser, OnCharacters);
  // Every element as soon as its last byte has arrived: a parser that defers an
  // unfinished token until more bytes come would sit on a server's last message
  // (a move's end) until the next one. Each read is parsed once, so a token costs
  // at most its 64 KiB for every read that it spans.
  XML_SetReparseDeferralEnabled(outStream->fParser, XML_FALSE);
  return ParseSlice(outStream, kRootElement, sizeof kRootElement - 1);
}

// Works in slices of at most 4096 bytes: 10000 arrive as 4096, 4096 and 1808. Once a fault is set
// or the stream is stopped, it answers false.
bool StreamFeed(IndiStream* ioStream, const char* inBytes, long inCount) {
  if (ioStream->fFault[0] || !ioStream->fParser) return false;
  unsigned char raw[kSlice + 4];
  char mended[2 * (kSlice + 4) + 4];
  while (inCount > 0) {
    const int carried = ioStream->fCarryCount;
    // The carry is taken out before MendText, which may store a new one in the same place.
    memcpy(raw, ioStream->fCarry, static_cast<size_t>(carried));
    ioStream->fCarryCount = 0;
    const long slice = inCount < kSlice ? inCount : kSlice;
    memcpy(raw + carried, inBytes, static_cast<size_t>(slice));
    const long count = MendText(ioStream, raw, carried + slice, mended);
    // Nothing is written when the whole slice is the start of a cut sequence; it then waits in the
    // carry.
    if (count && !ParseSlice(ioStream, mended, count)) return false;
    inBytes += slice;
    inCount -= slice;
  }
  return true;
}

// May be called again, or on a zeroed stream, since the pointers are cleared. The fault text stays
// readable.
void StreamStop(IndiStream* ioStream) {
  if (ioStream->fParser) XML_ParserFree(ioStream->fParser);
  ioStream->fParser = nullptr;
  free(ioStream->fPending.fElements);
  ioStream->fPending.fElements = nullptr;
  ioStream->fPending.fElementCapacity = 0;
}

long ParserMemoryInUse() { return gParserMemory; }
