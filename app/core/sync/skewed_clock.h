// A clock that reads another clock with a fixed offset and a rate error, as a second machine's
// clock does; timers run on the base clock. Used to simulate peers in one process.
#pragma once

#include <cmath>

#include "engine/clock.h"

namespace quorvel {

class SkewedClock : public qv::Clock {
 public:
  SkewedClock(qv::Clock& base, double offsetMs, double rateErrorPpm = 0)
      : base_(base), offsetMs_(offsetMs), ppm_(rateErrorPpm), startSteady_(base.steadyNowMs()) {}
  // The clock's reading minus the base's, in ms (fractional).
  double trueOffsetMs() const {
    return offsetMs_ + static_cast<double>(base_.steadyNowMs() - startSteady_) * ppm_ / 1e6;
  }
  void setOffsetMs(double ms) {
    offsetMs_ = ms;
    startSteady_ = base_.steadyNowMs();
  }
  int64_t steadyNowMs() const override {
    return base_.steadyNowMs() + static_cast<int64_t>(std::floor(trueOffsetMs() - offsetMs_));
  }
  int64_t wallNowMs() const override {
    return static_cast<int64_t>(std::floor(static_cast<double>(base_.wallNowMs()) + trueOffsetMs()));
  }
  qv::Timer singleShot(int64_t ms, std::function<void()> fn) override { return base_.singleShot(ms, std::move(fn)); }
  qv::Timer periodic(int64_t ms, std::function<void()> fn) override { return base_.periodic(ms, std::move(fn)); }

 private:
  qv::Clock& base_;
  double offsetMs_;
  double ppm_;
  int64_t startSteady_;
};

}  // namespace quorvel
