/*
 * Holds each plug-in callback against the interface's rules before the reference sky answers it.
 * For every entry of OM_CALLBACKS a macro generates a method that gathers the argument problems
 * into one string, lets Admit count the call and record faults, and forwards to sky only when
 * Admit agrees.
 */
#include "ValidatingHost.h"

#include "CallRecorder.h"
#include "PluginMemory.h"
#include "Validation.h"

namespace {

// What is wrong with a call's arguments, one overload per kind of argument.
struct ArgumentCheck {
  const SkyModel& sky;
  std::string problem;
  int position = 0;

  void Bad(const std::string& what) {
    if (!problem.empty()) problem += "; ";
    problem += "argument " + std::to_string(position) + " " + what;
  }
  // Every unsigned long argument of the interface is a window reference.
  void Add(unsigned long window) {
    ++position;
    if (!sky.Window(window)) Bad("is window " + std::to_string(window) + ", which the host never gave out");
  }
  // Kinds with nothing to check still advance the position; otherwise a later problem would name
  // the wrong argument.
  void Add(long) { ++position; }
  void Add(double) { ++position; }
  void Add(PXYZCoordinates) { ++position; }
  void Add(PSphericalCoordinates) { ++position; }
  void Add(pRect) { ++position; }
  void Add(const unsigned char* text) {
    ++position;
    // A null text is not a problem here, nor is a null out-pointer below; both go on to the sky.
    if (text && !CanReadLengthPrefixed(text)) Bad("is a text at " + Hex32(reinterpret_cast<unsigned long>(text)) +
                                                  " that cannot be read whole");
  }
  template <typename T>
  void Add(T* out) {
    ++position;
    if (out && !CanWrite(out, sizeof(T))) Bad("points at " + Hex32(reinterpret_cast<unsigned long>(out)) +
                                              ", where the host cannot write its answer");
  }
};

template <typename... Args>
std::string ArgumentProblems(const SkyModel& sky, Args... args) {
  // The comma fold runs left to right from position 0, so a bad first and third argument give
  // "argument 1 ...; argument 3 ...".
  ArgumentCheck check{sky, "", 0};
  (check.Add(args), ...);
  return check.problem;
}

}  // namespace

ValidatingHost::ValidatingHost(std::function<int()> depth, CheckOutcome* outcome)
    : depth_(std::move(depth)), outcome_(outcome) {}

void ValidatingHost::Fault(const std::string& text) { outcome_->Fault("callbacks", text); }

// Calls from other threads never come here: the exports refuse and count them, and
// the session reports the count after each call.
bool ValidatingHost::Admit(const char* name, bool pointersOk, const std::string& problem) {
  ++calls;
  const int depth = depth_();
  if (depth > maxDepth) maxDepth = depth;
  // This records a fault without refusing: the call is still answered if its arguments pass. An
  // unknown window, like a bad pointer, does refuse it.
  if (depth == 0) Fault(std::string(name) + " called while no DoOperation call was under way");
  if (!pointersOk) {
    Fault(std::string(name) + ": " + problem + " (refused)");
    return false;
  }
  return true;
}

// args comes with its own parentheses; this strips them so the arguments can follow sky in one
// list.
#define OM_UNPACK(...) __VA_ARGS__
// A refused call returns before afterCall. The status is kept first, so calls made from that hook
// cannot alter it.
#define OM_DEFINE_OVERRIDE(name, params, args)                                    \
  long ValidatingHost::name params {                                              \
    const std::string problem = ArgumentProblems(sky, OM_UNPACK args);           \
    if (!Admit(#name, problem.empty(), problem)) return kBadPointerStatus;        \
    const long status = sky.name args;                                            \
    if (afterCall) afterCall(#name);                                              \
    return status;                                                                \
  }
OM_CALLBACKS(OM_DEFINE_OVERRIDE)
#undef OM_DEFINE_OVERRIDE
#undef OM_UNPACK
