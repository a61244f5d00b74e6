#include "host/video/held_seek.h"

#include <algorithm>

namespace video {

HeldSeek::HeldSeek(qv::Clock& clock, int64_t positionMs, int64_t dueAtMs)
    : clock_(clock), positionMs_(positionMs), dueAtMs_(dueAtMs) {}

size_t HeldSeek::Join(std::function<void()> release) {
  releases_.push_back(std::move(release));
  landed_.push_back(false);
  return releases_.size() - 1;
}

void HeldSeek::Arm() {
  if (released()) return;
  std::weak_ptr<HeldSeek> weak = weak_from_this();
  const int64_t wait = std::max<int64_t>(0, dueAtMs_ + kReleaseBoundMs - clock_.steadyNowMs());
  bound_ = clock_.singleShot(wait, [weak] {
    if (auto self = weak.lock()) self->Release();
  });
  ScheduleRelease();
}

void HeldSeek::Landed(size_t member, int64_t landedMs) {
  if (released() || member >= landed_.size() || landed_[member]) return;
  landed_[member] = true;
  if (landedMs >= 0) closestLandingMs_ = std::max(closestLandingMs_.value_or(landedMs), landedMs);
  ScheduleRelease();
}

void HeldSeek::ScheduleRelease() {
  if (released() || !bound_.isActive() || release_.isActive()) return;
  if (std::find(landed_.begin(), landed_.end(), false) != landed_.end()) return;
  // Playback moves on from the landing to the position by the due time; a seek that landed past
  // the position (or failed) resumes for the due time.
  const int64_t lead = closestLandingMs_ ? std::max<int64_t>(0, positionMs_ - *closestLandingMs_) : 0;
  const int64_t at = dueAtMs_ - lead - kResumeLeadMs;
  plannedReleaseAtMs_ = at;
  overran_ = at < clock_.steadyNowMs();
  std::weak_ptr<HeldSeek> weak = weak_from_this();
  release_ = clock_.singleShot(std::max<int64_t>(0, at - clock_.steadyNowMs()), [weak] {
    if (auto self = weak.lock()) self->Release();
  });
}

void HeldSeek::Release() {
  if (released()) return;
  if (!plannedReleaseAtMs_) overran_ = true;  // the bound: a seek never reported
  releasedAtMs_ = clock_.steadyNowMs();
  bound_.cancel();
  release_.cancel();
  // A member's release may drop the last owner of this hold: keep it alive to the end.
  std::shared_ptr<HeldSeek> keep = shared_from_this();
  std::vector<std::function<void()>> releases = std::move(releases_);
  releases_.clear();
  for (auto& r : releases)
    if (r) r();
}

}  // namespace video
