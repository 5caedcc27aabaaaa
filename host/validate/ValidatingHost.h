// The validator's answer to the plug-in's callbacks: each call is first held against
// the interface's rules (inside DoOperation, readable texts, writable out-pointers,
// window references the host gave out) and only then answered from the reference
// host's sky. A call with a bad pointer is refused with the bad-pointer status and
// never reaches the sky. (The exports refuse calls from other threads before they
// get here.)
#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "SkyModel.h"

struct CheckOutcome;

class ValidatingHost : public OmbrelHost {
 public:
  ValidatingHost(std::function<int()> depth, CheckOutcome* outcome);

#define OM_DECLARE_OVERRIDE(name, params, args) long name params override;
  OM_CALLBACKS(OM_DECLARE_OVERRIDE)
#undef OM_DECLARE_OVERRIDE

  // Called on the host's thread after a callback has been answered, with the
  // nesting depth of DoOperation; the callbacks check sends idle calls from here.
  std::function<void(const char* name)> afterCall;

  SkyModel sky;
  long calls = 0;
  long maxDepth = 0;

 private:
  bool Admit(const char* name, bool pointersOk, const std::string& problem);
  void Fault(const std::string& text);

  std::function<int()> depth_;
  CheckOutcome* outcome_;
};
