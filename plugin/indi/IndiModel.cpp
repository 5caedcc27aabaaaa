#include "IndiModel.h"

#include <stdlib.h>
#include <string.h>

#include "Text.h"

namespace {

// ---- Expat's memory, counted against a budget ----------------------------------------

long gParserMemory = 0;  // bytes held by every parser of the module
const size_t kBlockHeader = 8;  // keeps the caller's block 8-byte aligned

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
  for (const KindName& entry : kKindNames) {
    const char* after = nullptr;
    if (StartsWith(rest, entry.suffix, &after) && SameText(after, inSuffix)) {
      *outKind = entry.kind;
      return true;
    }
  }
  return false;
}

const char* Attribute(const XML_Char** inAttributes, const char* inName) {
  for (int i = 0; inAttributes[i]; i += 2) {
    if (SameText(inAttributes[i], inName)) return inAttributes[i + 1];
  }
  return "";
}

IndiState StateOf(const char* inText) {
  for (const StateName& entry : kStateNames) {
    if (SameText(entry.name, inText)) return entry.state;
  }
  return kStateIdle;
}

void Trim(char* ioText) {
  char* start = ioText;
  while (*start == ' ' || *start == '\t' || *start == '\n' || *start == '\r') ++start;
  char* end = start + strlen(start);
  while (end > start && (end[-1] == ' ' || end[-1] == '\t' || end[-1] == '\n' || end[-1] == '\r')) --end;
  *end = 0;
  if (start != ioText) memmove(ioText, start, static_cast<size_t>(end - start) + 1);
}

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

IndiProperty* FindSlot(IndiModel* ioModel, const char* inName) {
  for (IndiProperty& property : ioModel->fProperties) {
    if (property.fInUse && SameText(property.fName, inName)) return &property;
  }
  return nullptr;
}

void NoteDevice(IndiModel* ioModel, const IndiProperty& inDriverInfo) {
  const IndiElement* interfaces = FindElement(&inDriverInfo, "DRIVER_INTERFACE");
  double bits = 0;
  if (!interfaces || !ParseNumber(interfaces->fText, &bits)) bits = 0;
  IndiDevice* device = nullptr;
  for (int i = 0; i < ioModel->fDeviceCount; ++i) {
    if (SameText(ioModel->fDevices[i].fName, inDriverInfo.fDevice)) device = &ioModel->fDevices[i];
  }
  if (!device) {
    if (ioModel->fDeviceCount >= kIndiMaxDevices) return;
    device = &ioModel->fDevices[ioModel->fDeviceCount++];
    CopyBounded(device->fName, inDriverInfo.fDevice, kIndiNameBytes);
  }
  device->fInterfaces = static_cast<long>(bits);
}

void Emit(IndiModel* ioModel, IndiEventKind inKind, const IndiProperty* inProperty, const char* inDevice,
          const char* inName, const char* inMessage) {
  if (!ioModel->fOnEvent) return;
  const IndiEvent event = {inKind, inProperty, inDevice, inName, inMessage};
  ioModel->fOnEvent(event, ioModel->fContext);
}

// ---- Expat's callbacks -----------------------------------------------------------------

void StartVector(IndiStream* ioStream, const XML_Char** inAttributes, IndiKind inKind, bool inIsDefinition) {
  IndiModel* model = ioStream->fModel;
  IndiProperty& pending = ioStream->fPending;
  const char* device = Attribute(inAttributes, "device");
  const char* name = Attribute(inAttributes, "name");
  ioStream->fInVector = 1;
  ioStream->fIsDefinition = inIsDefinition ? 1 : 0;
  CopyBounded(ioStream->fMessage, Attribute(inAttributes, "message"), kIndiMessageBytes);
  const IndiProperty* existing = inIsDefinition ? nullptr : FindSlot(model, name);
  if (existing && SameText(existing->fDevice, device)) {
    pending = *existing;
  } else {
    pending.fElementCount = 0;
    CopyBounded(pending.fDevice, device, kIndiNameBytes);
    CopyBounded(pending.fName, name, kIndiNameBytes);
  }
  pending.fInUse = 1;
  pending.fKind = inKind;
  const char* state = Attribute(inAttributes, "state");
  if (*state || inIsDefinition) pending.fState = StateOf(state);
}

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
  if (ioStream->fElementIndex < 0 && ioStream->fIsDefinition && pending.fElementCount < kIndiMaxElements) {
    IndiElement& element = pending.fElements[pending.fElementCount];
    CopyBounded(element.fName, name, kIndiNameBytes);
    element.fNumber = 0;
    element.fSwitchOn = 0;
    element.fText[0] = 0;
    ioStream->fElementIndex = pending.fElementCount++;
  }
}

void EndValue(IndiStream* ioStream) {
  IndiProperty& pending = ioStream->fPending;
  Trim(ioStream->fValue);
  double number = 0;
  if (pending.fKind == kKindNumber && (ioStream->fValueTooLong || !ParseNumber(ioStream->fValue, &number))) {
    BoundedText detail;
    TextClear(&detail);
    TextAppend(&detail, "in ");
    TextAppend(&detail, pending.fDevice);
    TextAppend(&detail, ".");
    TextAppend(&detail, pending.fName);
    TextAppend(&detail, ": '");
    TextAppend(&detail, ioStream->fValue);
    TextAppend(&detail, "'");
    Fault(ioStream, "a number that does not parse", detail.fText);
    return;
  }
  if (ioStream->fElementIndex < 0) return;
  IndiElement& element = pending.fElements[ioStream->fElementIndex];
  CopyBounded(element.fText, ioStream->fValue, kIndiTextBytes);
  element.fNumber = number;
  element.fSwitchOn = SameText(ioStream->fValue, "On") ? 1 : 0;
}

void EndVector(IndiStream* ioStream) {
  IndiModel* model = ioStream->fModel;
  IndiProperty& pending = ioStream->fPending;
  ioStream->fInVector = 0;
  if (!pending.fDevice[0] || !pending.fName[0]) return;
  if (SameText(pending.fName, "DRIVER_INFO")) NoteDevice(model, pending);
  if (!SameText(pending.fDevice, model->fDevice)) return;
  IndiProperty* slot = FindSlot(model, pending.fName);
  if (!slot && !ioStream->fIsDefinition) return;  // a set of a property never defined
  if (!slot) {
    for (IndiProperty& property : model->fProperties) {
      if (!property.fInUse) {
        slot = &property;
        break;
      }
    }
  }
  if (!slot) return;  // the model is full
  *slot = pending;
  Emit(model, ioStream->fIsDefinition ? kEventDefined : kEventSet, slot, slot->fDevice, slot->fName, ioStream->fMessage);
}

void DeleteProperty(IndiStream* ioStream, const XML_Char** inAttributes) {
  IndiModel* model = ioStream->fModel;
  const char* device = Attribute(inAttributes, "device");
  const char* name = Attribute(inAttributes, "name");
  if (!SameText(device, model->fDevice)) return;
  for (IndiProperty& property : model->fProperties) {
    if (property.fInUse && (!*name || SameText(property.fName, name))) property.fInUse = 0;
  }
  Emit(model, kEventDeleted, nullptr, device, name, Attribute(inAttributes, "message"));
}

void XMLCALL OnStart(void* inContext, const XML_Char* inName, const XML_Char** inAttributes) {
  IndiStream* stream = static_cast<IndiStream*>(inContext);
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
  const int depth = stream->fDepth--;
  if (depth == 3 && stream->fInVector && stream->fElementIndex != -2) EndValue(stream);
  if (depth == 3) stream->fElementIndex = -2;
  if (depth == 2) {
    ++stream->fModel->fElementsSeen;
    if (stream->fInVector && !stream->fFault[0]) EndVector(stream);
    stream->fInVector = 0;
    stream->fMark = XML_GetCurrentByteIndex(stream->fParser) + XML_GetCurrentByteCount(stream->fParser);
  }
}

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

const char kRootElement[] = "<indi>";  // the stream itself has no root
const long kSlice = 4096;  // bytes per parse, so that a long element is caught near the limit

bool ParseSlice(IndiStream* ioStream, const char* inBytes, long inCount) {
  ioStream->fFed += inCount;
  if (XML_Parse(ioStream->fParser, inBytes, static_cast<int>(inCount), XML_FALSE) == XML_STATUS_ERROR) {
    if (!ioStream->fFault[0]) {
      BoundedText detail;
      TextClear(&detail);
      TextAppend(&detail, XML_ErrorString(XML_GetErrorCode(ioStream->fParser)));
      TextAppend(&detail, " at byte ");
      TextAppendLong(&detail, static_cast<long>(XML_GetCurrentByteIndex(ioStream->fParser) - (sizeof kRootElement - 1)));
      Fault(ioStream, "malformed XML:", detail.fText);
    }
    return false;
  }
  if (ioStream->fFed - ioStream->fMark > kLargestElement) {
    Fault(ioStream, "an element larger than 64 KiB", nullptr);
    return false;
  }
  return true;
}

}  // namespace

void ModelReset(IndiModel* ioModel, const char* inDevice) {
  CopyBounded(ioModel->fDevice, inDevice ? inDevice : "", kIndiNameBytes);
  for (IndiProperty& property : ioModel->fProperties) property.fInUse = 0;
  ioModel->fDeviceCount = 0;
  ioModel->fElementsSeen = 0;
}

const IndiProperty* FindProperty(const IndiModel* inModel, const char* inName) {
  for (const IndiProperty& property : inModel->fProperties) {
    if (property.fInUse && SameText(property.fName, inName)) return &property;
  }
  return nullptr;
}

const IndiElement* FindElement(const IndiProperty* inProperty, const char* inName) {
  if (!inProperty) return nullptr;
  for (int i = 0; i < inProperty->fElementCount; ++i) {
    if (SameText(inProperty->fElements[i].fName, inName)) return &inProperty->fElements[i];
  }
  return nullptr;
}

int SwitchState(const IndiModel* inModel, const char* inProperty, const char* inElement) {
  const IndiElement* element = FindElement(FindProperty(inModel, inProperty), inElement);
  return element ? element->fSwitchOn : -1;
}

bool StreamStart(IndiStream* outStream, IndiModel* ioModel) {
  memset(outStream, 0, sizeof *outStream);
  outStream->fModel = ioModel;
  outStream->fElementIndex = -2;
  outStream->fParser = XML_ParserCreate_MM(nullptr, &kBudgetSuite, nullptr);
  if (!outStream->fParser) return false;
  XML_SetUserData(outStream->fParser, outStream);
  XML_SetElementHandler(outStream->fParser, OnStart, OnEnd);
  XML_SetCharacterDataHandler(outStream->fParser, OnCharacters);
  return ParseSlice(outStream, kRootElement, sizeof kRootElement - 1);
}

bool StreamFeed(IndiStream* ioStream, const char* inBytes, long inCount) {
  if (ioStream->fFault[0] || !ioStream->fParser) return false;
  while (inCount > 0) {
    const long slice = inCount < kSlice ? inCount : kSlice;
    if (!ParseSlice(ioStream, inBytes, slice)) return false;
    inBytes += slice;
    inCount -= slice;
  }
  return true;
}

void StreamStop(IndiStream* ioStream) {
  if (ioStream->fParser) XML_ParserFree(ioStream->fParser);
  ioStream->fParser = nullptr;
}

long ParserMemoryInUse() { return gParserMemory; }
