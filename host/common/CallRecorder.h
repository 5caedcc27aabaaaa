// A host decorator that records every callback the plug-in makes, with its
// arguments decoded, then forwards it to the host behind it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "OmbrelHost.h"

// Where a PSelection puts its object: the name and the place, radians.
struct SelectionPlace {
  std::string objectName;
  double rightAscension = 0.0, declination = 0.0;  // J2000
  double az = 0.0, alt = 0.0;
};
SelectionPlace PlaceOf(const PSelection& selection);

struct CallRecord {
  const char* name = "";
  // The arguments as text: numbers in full precision, length-prefixed texts quoted,
  // records by value in braces, out-pointers as "out".
  std::string arguments;
  // Every numeric argument in order, the components of by-value records included.
  std::vector<double> numbers;
  long status = 0;
  // Seconds since the recorder was made.
  double seconds = 0.0;
  // Depth of DoOperation calls that the host had under way (re-entrance shows as > 1).
  int depth = 0;
  // The object a call answered successfully in its PSelection (om_FindObject's).
  std::optional<SelectionPlace> selection;
};

class CallRecorder : public OmbrelHost {
 public:
  explicit CallRecorder(OmbrelHost* inner);

  std::vector<CallRecord> calls;
  // Called after each call has been forwarded, with its status.
  std::function<void(const CallRecord&)> onCall;
  // Kept by the host around its DoOperation calls.
  int operationDepth = 0;

#define OM_DECLARE_OVERRIDE(name, params, args) long name params override;
  OM_CALLBACKS(OM_DECLARE_OVERRIDE)
#undef OM_DECLARE_OVERRIDE

 private:
  OmbrelHost* inner_;
  long long start_;
  size_t Begin(CallRecord&& record);
  void Finish(size_t index, long status);
};

// "Moon" for the bytes 04 4D 6F 6F 6E.
std::string DecodeLengthPrefixed(const unsigned char* text);
// Shortest text that reads back as the same double.
std::string FormatDouble(double value);
