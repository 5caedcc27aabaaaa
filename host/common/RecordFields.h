// Field descriptors of the host records: name, offset, size and kind of every field,
// gaps included. The transcript names changed fields with them and the tests name
// the first differing byte.
#pragma once

#include <string>
#include <vector>

#include "PluginRecords.h"

enum class FieldKind : unsigned char {
  kByte, kBool, kAction, kShort, kUShort, kLong, kULong, kDouble, kStr255, kPointer, kHandle, kRect, kGap, kHostData
};

struct FieldDesc {
  const char* name;
  unsigned offset;
  unsigned size;
  FieldKind kind;
};

struct RecordLayout {
  const char* name;
  unsigned size;
  const FieldDesc* fields;
  unsigned count;
};

extern const RecordLayout kPInitializeLayout;
extern const RecordLayout kPMenuStatusLayout;
extern const RecordLayout kPTimeLayout;
extern const RecordLayout kPLocationLayout;
extern const RecordLayout kPEventLayout;
extern const RecordLayout kPIndicatorLayout;
extern const RecordLayout kPBuildContextLayout;
extern const RecordLayout kPDoContextLayout;
extern const RecordLayout kPCentreActionLayout;
extern const RecordLayout kPTelescopeTargetLayout;
extern const RecordLayout kPSelectionLayout;

// The record that comes with an operation, or null for one that has none.
const RecordLayout* LayoutForOperation(unsigned char operation);
// The field that holds a byte, or null past the record's end.
const FieldDesc* FieldAt(const RecordLayout& layout, unsigned offset);
// The value of a field as a person reads it (a Str255 as its quoted text).
std::string FormatField(const FieldDesc& field, const unsigned char* record);
// The fields a plug-in may write in the record of an operation; false for a field
// that must keep the host's bytes (gaps included).
bool PluginMayWrite(unsigned char operation, const FieldDesc& field);
// "fSuccess: 0 -> 1" for each field whose bytes differ; gaps too, as they must not change.
// Given the operation, a field that is the host's is marked so.
std::vector<std::string> ChangedFields(const RecordLayout& layout, const void* before, const void* after,
                                       int operation = -1);
// Name of an operation code ("op_Idle"), or "code N" beyond the named ones.
std::string OperationName(unsigned operation);
