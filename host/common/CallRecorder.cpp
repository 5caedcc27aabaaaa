/*
 * Writes down each host callback as a CallRecord and passes the call on to the host behind it. The
 * overrides generated at the end share one path: describe the arguments, store the record, check
 * the pointers, forward the call, read back a selection, then set the status and tell onCall.
 * Three small visitors pick by overload, from the parameter's type, what to do with each argument.
 * The steps refer to a record by its index in calls, because that vector may grow while a call is
 * under way.
 */
#include "CallRecorder.h"

#include <cstdio>
#include <cstdlib>

#include "Decimal.h"
#include "PluginMemory.h"
#include "WideText.h"

namespace {

long long Ticks() {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return now.QuadPart;
}

// Ticks become seconds by the counter's frequency: 5,000,000 ticks at 10,000,000 a second give
// 0.5.
double TickSeconds(long long ticks) {
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  return static_cast<double>(ticks) / static_cast<double>(frequency.QuadPart);
}

struct ArgumentWriter {
  CallRecord& record;
  bool first = true;

  void Separate() {
    if (!first) record.arguments += ", ";
    first = false;
  }
  // The text is made from the original type and the double goes to numbers, which holds a 32-bit
  // long exactly.
  void Number(double value, const std::string& text) {
    Separate();
    record.arguments += text;
    record.numbers.push_back(value);
  }
  void Add(unsigned long value) { Number(static_cast<double>(value), std::to_string(value)); }
  void Add(long value) { Number(static_cast<double>(value), std::to_string(value)); }
  void Add(double value) { Number(value, FormatDouble(value)); }
  // Tested in this order so that a text is decoded after its length byte and contents are known to
  // be readable; a null or bad pointer still leaves a readable trace.
  void Add(const unsigned char* text) {
    Separate();
    record.arguments += !text ? "null" : CanReadLengthPrefixed(text) ? "\"" + DecodeLengthPrefixed(text) + "\"" : Bad(text);
  }
  // One argument in the text but several entries in numbers: {1, 2.5, -3} adds three, so a
  // position in numbers is not an argument's position.
  void Components(std::initializer_list<double> values) {
    Separate();
    record.arguments += "{";
    bool firstComponent = true;
    for (double value : values) {
      if (!firstComponent) record.arguments += ", ";
      firstComponent = false;
      record.arguments += FormatDouble(value);
      record.numbers.push_back(value);
    }
    record.arguments += "}";
  }
  void Add(PXYZCoordinates value) { Components({value.x, value.y, value.z}); }
  void Add(PSphericalCoordinates value) { Components({value.ra, value.dec, value.radius}); }
  void Add(pRect value) {
    Components({static_cast<double>(value.top), static_cast<double>(value.left),
                static_cast<double>(value.bottom), static_cast<double>(value.right)});
  }
  // Takes the pointers other than const unsigned char*, which matches the plain overload above.
  // The target is not read, since it may hold nothing meaningful before the call.
  template <typename T>
  void Add(T* out) {
    Separate();
    record.arguments += !out ? "null" : CanWrite(out, sizeof(T)) ? "out" : Bad(out);
  }
  static std::string Bad(const void* pointer) {
    char text[32];
    std::snprintf(text, sizeof text, "bad pointer 0x%08lX", reinterpret_cast<unsigned long>(pointer));
    return text;
  }
};

// Whether every pointer argument can be used as the callback uses it: texts read
// whole, out-values written. Null pointers are the host's to answer.
struct PointerCheck {
  bool usable = true;
  void Check(const unsigned char* text) { usable = usable && (!text || CanReadLengthPrefixed(text)); }
  template <typename T>
  void Check(T* out) {
    usable = usable && (!out || CanWrite(out, sizeof(T)));
  }
  template <typename T>
  void Check(const T&) {}
};

// The fold visits the arguments in order; after the first unusable pointer, the && in Check skips
// further memory probes.
template <typename... Args>
bool PointersUsable(Args... args) {
  PointerCheck check;
  (check.Check(args), ...);
  return check.usable;
}

// What a successful call wrote back that a trace shows: the selection's place.
struct AnswerReader {
  CallRecord& record;
  void Read(PSelection* out) {
    if (out) record.selection = PlaceOf(*out);
  }
  template <typename T>
  void Read(const T&) {}
};

template <typename... Args>
void ReadAnswers(CallRecord& record, long status, Args... args) {
  // On any other status the out-values may be unset, so they are not read.
  if (status != 0) return;
  AnswerReader reader{record};
  (reader.Read(args), ...);
}

template <typename... Args>
CallRecord Describe(const char* name, Args... args) {
  CallRecord record;
  record.name = name;
  ArgumentWriter writer{record};
  (writer.Add(args), ...);
  return record;
}

}  // namespace

// Filled by position, so this order must stay that of the fields in SelectionPlace.
SelectionPlace PlaceOf(const PSelection& selection) {
  return {DecodeLengthPrefixed(selection.fObjectName), selection.fRightAscension, selection.fDeclination, selection.fAz,
          selection.fAlt};
}

// The first byte is the length, 0 to 255, and the characters follow it without need of a
// terminator. The pointer must not be null or unreadable; the visitors test that first.
std::string DecodeLengthPrefixed(const unsigned char* text) {
  return Utf8FromAnsi(reinterpret_cast<const char*>(text + 1), text[0]);
}

std::string FormatDouble(double value) { return DecimalShortest(value); }

CallRecorder::CallRecorder(OmbrelHost* inner) : inner_(inner), start_(Ticks()) {}

// The time is taken before the call is forwarded, so it marks the call's start. An index is
// returned, not a reference, which a nested call's push_back could leave dangling.
size_t CallRecorder::Begin(CallRecord&& record) {
  record.seconds = TickSeconds(Ticks() - start_);
  record.depth = operationDepth;
  calls.push_back(std::move(record));
  return calls.size() - 1;
}

void CallRecorder::Finish(size_t index, long status) {
  calls[index].status = status;
  // A copy: the handler may call into the plug-in, which records more calls.
  if (onCall) {
    const CallRecord record = calls[index];
    onCall(record);
  }
}

// Recorded in the order made, so a call that the plug-in makes from inside another
// (through a nested DoOperation) comes after it. A call with a pointer the host
// cannot use is answered kBadPointerStatus and goes no further.
#define OM_DEFINE_OVERRIDE(name, params, args)                   \
  long CallRecorder::name params {                               \
    const size_t index = Begin(Describe(#name, OM_UNPACK args)); \
    const long status = !PointersUsable(OM_UNPACK args) ? kBadPointerStatus \
                        : inner_                         ? inner_->name args \
                                                         : kNoHostStatus; \
    ReadAnswers(calls[index], status, OM_UNPACK args);           \
    Finish(index, status);                                       \
    return status;                                               \
  }
// Strips the parentheses from an argument list, so (a, b) can follow other arguments or stand
// alone in a call. Defining it after the macro that uses it works because expansion happens on the
// next line.
#define OM_UNPACK(...) __VA_ARGS__
OM_CALLBACKS(OM_DEFINE_OVERRIDE)
#undef OM_UNPACK
#undef OM_DEFINE_OVERRIDE
