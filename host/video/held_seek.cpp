#include "host/video/held_seek.h"

#include <algorithm>

namespace video {

HeldSeek::HeldSeek(qv::Clock& clock, int64_t positionMs, int64_t dueAtMs)
    : clock_(clock), positionMs_(positionMs), dueAtMs_(dueAtMs) {}

size_t HeldSeek::Join(std::function<void()> release) {
  auto m = std::make_unique<Member>();
  m->release = std::move(release);
  members_.push_back(std::move(m));
  return members_.size() - 1;
}

void HeldSeek::Arm() {
  if (armed_ || released()) return;
  armed_ = true;
  std::weak_ptr<HeldSeek> weak = weak_from_this();
  const int64_t wait = std::max<int64_t>(0, dueAtMs_ + kReleaseBoundMs - clock_.steadyNowMs());
  bound_ = clock_.singleShot(wait, [weak] {
    if (auto self = weak.lock()) self->ReleaseAll();
  });
  for (auto& m : members_)
    if (m->landed) Schedule(*m);
  if (members_.empty()) ReleaseAll();
}

void HeldSeek::Landed(size_t member, int64_t landedMs) {
  if (member >= members_.size()) return;
  Member& m = *members_[member];
  if (m.landed || m.released) return;
  m.landed = true;
  // Playback moves on from the landing to the position by the due time; a seek that landed past
  // the position (or failed) resumes for the due time.
  const int64_t lead = landedMs >= 0 ? std::max<int64_t>(0, positionMs_ - landedMs) : 0;
  m.plannedAtMs = dueAtMs_ - lead - kResumeLeadMs;
  if (armed_) Schedule(m);
}

void HeldSeek::Schedule(Member& m) {
  if (m.released || !m.plannedAtMs || m.timer.isActive()) return;
  const int64_t now = clock_.steadyNowMs();
  if (*m.plannedAtMs < now) overran_ = true;
  std::weak_ptr<HeldSeek> weak = weak_from_this();
  Member* raw = &m;
  m.timer = clock_.singleShot(std::max<int64_t>(0, *m.plannedAtMs - now), [weak, raw] {
    if (auto self = weak.lock()) self->Release(*raw);
  });
}

std::optional<int64_t> HeldSeek::plannedReleaseAtMs() const {
  std::optional<int64_t> latest;
  for (const auto& m : members_) {
    if (!m->plannedAtMs) return std::nullopt;
    latest = std::max(latest.value_or(*m->plannedAtMs), *m->plannedAtMs);
  }
  return latest;
}

void HeldSeek::Release(Member& m) {
  if (m.released) return;
  m.released = true;
  m.timer.cancel();
  // A member's release may drop the last owner of this hold: keep it alive to the end.
  std::shared_ptr<HeldSeek> keep = shared_from_this();
  std::function<void()> release = std::move(m.release);
  m.release = nullptr;
  if (std::all_of(members_.begin(), members_.end(), [](const auto& x) { return x->released; })) {
    releasedAtMs_ = clock_.steadyNowMs();
    bound_.cancel();
  }
  if (release) release();
}

void HeldSeek::ReleaseAll() {
  std::shared_ptr<HeldSeek> keep = shared_from_this();
  for (size_t i = 0; i < members_.size(); ++i) {
    Member& m = *members_[i];
    if (m.released) continue;
    if (!m.landed) overran_ = true;  // the bound: a seek never reported
    Release(m);
  }
  if (!releasedAtMs_) releasedAtMs_ = clock_.steadyNowMs();
}

}  // namespace video
