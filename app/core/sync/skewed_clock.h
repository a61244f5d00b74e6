// A clock that reads another clock with a fixed offset and a rate error, as a second machine's
// clock does; timers run on the base clock. Used to simulate peers in one process.
#pragma once

#include <cmath>
#include <cstdint>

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
  // A virtual clock only has whole milliseconds, so every event happens exactly on one and a
  // fractional offset would truncate every reading by the same slowly turning fraction. A real
  // event falls anywhere inside its millisecond: with a phase, each base millisecond stands for a
  // pseudo-random instant within it (the same instant for every reading in that millisecond, so
  // readings never go backwards), and the truncation of a reading is noise instead of a bias.
  void setReadPhase(uint64_t seed) {
    phaseSeed_ = seed;
    phased_ = true;
  }
  int64_t steadyNowMs() const override {
    return base_.steadyNowMs() + static_cast<int64_t>(std::floor(trueOffsetMs() - offsetMs_));
  }
  int64_t wallNowMs() const override {
    return static_cast<int64_t>(std::floor(static_cast<double>(base_.wallNowMs()) + trueOffsetMs() + phase()));
  }
  qv::Timer singleShot(int64_t ms, std::function<void()> fn) override { return base_.singleShot(ms, std::move(fn)); }
  qv::Timer periodic(int64_t ms, std::function<void()> fn) override { return base_.periodic(ms, std::move(fn)); }

 private:
  // The instant within the current base millisecond, in [0, 1).
  double phase() const {
    if (!phased_) return 0;
    uint64_t z = static_cast<uint64_t>(base_.steadyNowMs()) + phaseSeed_ * 0x9E3779B97F4A7C15ULL;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;  // splitmix64 finaliser
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    z ^= z >> 31;
    return static_cast<double>(z >> 11) * 0x1.0p-53;
  }

  qv::Clock& base_;
  double offsetMs_;
  double ppm_;
  int64_t startSteady_;
  uint64_t phaseSeed_ = 0;
  bool phased_ = false;
};

}  // namespace quorvel
