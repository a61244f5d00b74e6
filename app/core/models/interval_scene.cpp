/*
 * Creates, copies and describes interval scenes. New and converted scenes get a fresh id, which
 * matters because equality and hashing look at the id alone. Edits go through copyWith, which
 * leaves the source scene untouched and returns a changed copy.
 */
#include "app/core/models/interval_scene.h"

namespace quorvel {

IntervalScene IntervalScene::defaultScene(const std::string& name) {
  IntervalScene s;
  s.id = newUuid();
  s.name = name;
  return s;
}

IntervalScene IntervalScene::fromScheduleScene(const ScheduleScene& src) {
  IntervalScene s;
  s.id = newUuid();
  s.name = src.name;
  s.displayMode = src.displayMode;
  s.canvasExtension = src.canvasExtension;
  s.contentItems = src.contentItems;
  s.audioEnabled = src.audioEnabled;
  s.waitForVideos = src.waitForVideos;
  return s;
}

// None stands for a cue; a stored 0 still gives a duration, of zero minutes.
std::optional<std::chrono::minutes> IntervalScene::duration() const {
  if (!durationMinutes) return std::nullopt;
  return std::chrono::minutes(*durationMinutes);
}

bool IntervalScene::hasContent() const {
  for (const auto& [index, item] : contentItems) {
    // An entry whose item is unset does not count as content.
    if (item) return true;
  }
  return false;
}

IntervalScene IntervalScene::copyWith(const Changes& c) const {
  IntervalScene s = *this;
  if (c.id) s.id = *c.id;
  if (c.name) s.name = *c.name;
  if (c.durationMinutes) s.durationMinutes = c.durationMinutes;
  // An absent change means "keep", so removing an optional value needs its own flag. The flag is
  // applied after the new value and wins when both are given.
  if (c.clearDuration) s.durationMinutes.reset();
  if (c.displayMode) s.displayMode = *c.displayMode;
  if (c.canvasExtension) s.canvasExtension = c.canvasExtension;
  if (c.clearCanvasExtension) s.canvasExtension.reset();
  if (c.contentItems) s.contentItems = *c.contentItems;
  if (c.audioEnabled) s.audioEnabled = *c.audioEnabled;
  if (c.waitForVideos) s.waitForVideos = *c.waitForVideos;
  if (c.midiMapping) s.midiMapping = c.midiMapping;
  if (c.clearMidiMapping) s.midiMapping.reset();
  return s;
}

std::string IntervalScene::durationString() const {
  if (!durationMinutes) return "Cue";
  // 45 gives "45m"; 90 gives 90 / 60 = 1 and 90 % 60 = 30, so "1h 30m"; 120 leaves no remainder
  // and gives "2h".
  const int m = *durationMinutes;
  if (m < 60) return std::to_string(m) + "m";
  std::string out = std::to_string(m / 60) + "h";
  if (m % 60 != 0) out += " " + std::to_string(m % 60) + "m";
  return out;
}

std::string IntervalScene::toString() const {
  return "IntervalScene(id: " + id + ", name: " + name + ", duration: " + durationString() +
         ", mode: " + displayModeDisplayName(displayMode) + ")";
}

}  // namespace quorvel
