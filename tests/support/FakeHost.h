// A small, deterministic host for the tests: numbered windows that open and close,
// real GDI bitmaps for screenshots, and a switch that makes every callback fail
// without writing its out-values.
#pragma once

#include <functional>
#include <set>
#include <vector>

#include "OmbrelHost.h"

class FakeHost : public OmbrelHost {
 public:
  ~FakeHost() override;

  bool failEverything = false;
  static constexpr long kFailureStatus = -42;

  std::set<unsigned long> openWindows;
  std::vector<HBITMAP> screenshots;  // every bitmap handed out
  // Written into the out-value of om_RealWorldAzimuth2Mathematical: a convention of
  // this fake, mathematical azimuth = pi/2 - real-world azimuth.
  static double MathematicalAzimuth(double realWorld);

#define OM_DECLARE_OVERRIDE(name, params, args) long name params override;
  OM_CALLBACKS(OM_DECLARE_OVERRIDE)
#undef OM_DECLARE_OVERRIDE

 private:
  unsigned long nextWindow_ = 1;
  long WindowStatus(unsigned long window) const;
};
