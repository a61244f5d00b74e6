/*
 * Creates, copies and describes scenes. allDay relies on the member defaults for all but id and
 * name, and copyWith starts from a full copy and overwrites the fields that the change set holds.
 */
#include "app/core/models/schedule_scene.h"

#include <QtCore/QUuid>
#include <cstdio>

namespace quorvel {

std::string newUuid() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString(); }

// Does not wrap at midnight, so the exclusive end of a full day, 1440, prints 24:00; 605 prints
// 10:05.
std::string formatMinutesOfDay(int minutes) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d:%02d", minutes / 60, minutes % 60);
  return buf;
}

ScheduleScene ScheduleScene::allDay(const std::string& name) {
  ScheduleScene s;
  s.id = newUuid();
  s.name = name;
  return s;
}

// A display listed without content stays listed, with no path.
VideoPaths ScheduleScene::videoPaths() const {
  VideoPaths out;
  for (const auto& [index, item] : contentItems) {
    out.set(index, item ? std::optional<std::string>(item->path) : std::nullopt);
  }
  return out;
}

bool ScheduleScene::hasContent() const {
  for (const auto& [index, item] : contentItems) {
    // An item with an empty path still counts here, unlike in sceneItemAt.
    if (item) return true;
  }
  return false;
}

ScheduleScene ScheduleScene::copyWith(const Changes& c) const {
  ScheduleScene s = *this;  // maps are values: the copy never shares them
  if (c.id) s.id = *c.id;
  if (c.name) s.name = *c.name;
  if (c.startMinutes) s.startMinutes = *c.startMinutes;
  if (c.endMinutes) s.endMinutes = *c.endMinutes;
  if (c.displayMode) s.displayMode = *c.displayMode;
  // An empty optional means "leave as it is", so removing the extension needs its own flag. The
  // flag is applied second and wins when both are given.
  if (c.canvasExtension) s.canvasExtension = c.canvasExtension;
  if (c.clearCanvasExtension) s.canvasExtension.reset();
  if (c.contentItems) s.contentItems = *c.contentItems;
  if (c.audioEnabled) s.audioEnabled = *c.audioEnabled;
  if (c.waitForVideos) s.waitForVideos = *c.waitForVideos;
  return s;
}

std::string ScheduleScene::timeRangeString() const {
  return formatMinutesOfDay(startMinutes) + " - " + formatMinutesOfDay(endMinutes);
}

std::string ScheduleScene::toString() const {
  return "ScheduleScene(id: " + id + ", name: " + name + ", " + timeRangeString() +
         ", mode: " + displayModeDisplayName(displayMode) + ")";
}

}  // namespace quorvel
