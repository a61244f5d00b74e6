// A seek that says when its position must be on screen: "show position X at time T". The
// decoders it moves hold playback (paused) while their players seek, and each resumes at the
// moment that puts X on screen at T from where it landed, whatever the seek took, as long as it
// finished before.
//
// The seeks are exact: the player lands on the frame at X (within a frame of it) and shows nothing
// before it, however far X lies from the key frame before it. That decoding is the seek's time,
// which the time until T must cover: with key frames seconds apart it takes seconds on a loaded
// machine. A decoder whose picture is already at or before X by no more than the time left until
// T does not seek at all: it holds the picture it shows (at L) and resumes at T - (X - L), so that
// it has moved on to X at T. Every decoder resumes so from its own landing L, kResumeLeadMs before
// that moment, the time the player takes to show frames again once asked to play. A seek that
// lands after that moment resumes at once (it is then late by the excess, as a plain seek is).
// Whatever happens the hold ends by T + kReleaseBoundMs, even when a seek never reports: a decoder
// never stays paused because a completion never came.
//
// GUI thread only (landings from player threads are posted to it).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "engine/clock.h"

namespace video {

class HeldSeek : public std::enable_shared_from_this<HeldSeek> {
 public:
  // The longest a hold lasts past its due time when a seek has not reported: about a frame, so
  // a completion posted across threads just after the due time still counts.
  static constexpr int64_t kReleaseBoundMs = 40;
  // The live output's player announces the frames after a resume this much later than their
  // time from the resume (libmpv, software decoding and GL, 1080p30, frames timed from when they
  // fell due: median 1.2 ms over 60 held seeks; the figures are in docs/video.md): the release
  // comes that much earlier. (Timed from the end of their drawing, as the position once was, it
  // looked like 14 ms: the drawing's own time.)
  static constexpr int64_t kResumeLeadMs = 1;

  // `dueAtMs` on the clock's steady time.
  HeldSeek(qv::Clock& clock, int64_t positionMs, int64_t dueAtMs);
  HeldSeek(const HeldSeek&) = delete;
  HeldSeek& operator=(const HeldSeek&) = delete;

  // A decoder taking part; `release` runs once, at its release moment. Answers its member number.
  size_t Join(std::function<void()> release);
  // Once every member has joined: arms the bound.
  void Arm();
  // A member's seek reported: the time of its first frame after the seek (or of the frame it
  // holds), or a negative code (a failed seek counts as landed without a position, and resumes
  // for the due time).
  void Landed(size_t member, int64_t landedMs);

  int64_t positionMs() const { return positionMs_; }
  int64_t dueAtMs() const { return dueAtMs_; }
  // True once every member has been released.
  bool released() const { return releasedAtMs_.has_value(); }
  // When the last member was released, on the steady clock.
  std::optional<int64_t> releasedAtMs() const { return releasedAtMs_; }
  // Once every member landed: the latest of the moments that put the position on screen when
  // due, and whether a landing came after its moment (or never came).
  std::optional<int64_t> plannedReleaseAtMs() const;
  bool overran() const { return overran_; }

 private:
  struct Member {
    std::function<void()> release;
    bool landed = false;
    bool released = false;
    std::optional<int64_t> plannedAtMs;
    qv::Timer timer;
  };
  void Schedule(Member& m);
  void Release(Member& m);
  void ReleaseAll();

  qv::Clock& clock_;
  int64_t positionMs_;
  int64_t dueAtMs_;
  std::vector<std::unique_ptr<Member>> members_;
  bool armed_ = false;
  std::optional<int64_t> releasedAtMs_;
  bool overran_ = false;
  qv::Timer bound_;
};

}  // namespace video
