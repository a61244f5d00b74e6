/*
 * Edits a day by copying it, changing the copy and returning it, so the input stays intact and a
 * refused edit simply returns the input's value. Scenes are found by id, and the vector order is
 * the time order. Adding a scene takes one of two paths: an evenly divided day is divided evenly
 * again with the newcomer in place, any other day has the target scene split in half, after
 * borrowing minutes from neighbours if it is too short. The edits assume the incoming day is
 * already tiled.
 */
#include "app/core/models/day_schedule_mutations.h"

#include <algorithm>

namespace quorvel {

namespace {

using Scenes = std::vector<ScheduleScene>;

// Gives -1 for an unknown id, which callers must test before using it as an index.
int indexOf(const Scenes& scenes, const std::string& id) {
  for (size_t i = 0; i < scenes.size(); ++i) {
    if (scenes[i].id == id) return static_cast<int>(i);
  }
  return -1;
}

// A scene made next to `neighbour`: its display mode and canvas extension, nothing else.
ScheduleScene newSceneNextTo(const ScheduleScene& neighbour, const std::string& name, int start, int end) {
  ScheduleScene s;
  s.id = newUuid();
  s.name = name;
  s.startMinutes = start;
  s.endMinutes = end;
  s.displayMode = neighbour.displayMode;
  s.canvasExtension = neighbour.canvasExtension;
  return s;
}

// A scene at or below the donor minimum spares 0 rather than a negative amount, which would raise
// the need instead of lowering it.
int spareMinutes(const ScheduleScene& s) {
  const int len = s.length();
  return len > DayScheduleMutations::kMinDonorMinutes ? len - DayScheduleMutations::kMinDonorMinutes : 0;
}

// Widens the scene at `t` to `kMinSplitMinutes` by taking minutes from the scenes before it,
// nearest first. Every borrowed minute reaches the target: the scenes between the donor and the
// target slide earlier. False when the scenes before cannot spare enough.
bool borrowFromBefore(Scenes& scenes, int t) {
  int need = DayScheduleMutations::kMinSplitMinutes - scenes[static_cast<size_t>(t)].length();
  // The gifts are settled before any scene is altered, so a failed attempt leaves the list as it
  // was.
  std::vector<int> give(static_cast<size_t>(t), 0);
  for (int j = t - 1; j >= 0 && need > 0; --j) {
    const int g = std::min(need, spareMinutes(scenes[static_cast<size_t>(j)]));
    give[static_cast<size_t>(j)] = g;
    need -= g;
  }
  if (need > 0) return false;
  // Example: scenes 0-12, 12-20 and a target 20-26 that needs 4 minutes. The middle scene gives 3
  // and the first gives 1, so the result is 0-11, 11-16 and 16-26.
  int earlier = 0;  // minutes given by donors earlier in the day than scene k
  for (int k = 0; k < t; ++k) {
    auto& s = scenes[static_cast<size_t>(k)];
    const int g = give[static_cast<size_t>(k)];
    s.startMinutes -= earlier;
    s.endMinutes -= earlier + g;
    earlier += g;
  }
  scenes[static_cast<size_t>(t)].startMinutes -= earlier;
  return true;
}

// The mirror image: minutes from the scenes after the target, which slide later.
bool borrowFromAfter(Scenes& scenes, int t) {
  const int n = static_cast<int>(scenes.size());
  int need = DayScheduleMutations::kMinSplitMinutes - scenes[static_cast<size_t>(t)].length();
  std::vector<int> give(static_cast<size_t>(n), 0);
  for (int j = t + 1; j < n && need > 0; ++j) {
    const int g = std::min(need, spareMinutes(scenes[static_cast<size_t>(j)]));
    give[static_cast<size_t>(j)] = g;
    need -= g;
  }
  if (need > 0) return false;
  // Walks backwards so that each scene shifts by what later donors gave. A target 0-6 followed by
  // 6-14 and 14-26 becomes 0-10, 10-15 and 15-26.
  int later = 0;  // minutes given by donors later in the day than scene k
  for (int k = n - 1; k > t; --k) {
    auto& s = scenes[static_cast<size_t>(k)];
    const int g = give[static_cast<size_t>(k)];
    s.endMinutes += later;
    s.startMinutes += later + g;
    later += g;
  }
  scenes[static_cast<size_t>(t)].endMinutes += later;
  return true;
}

// Nearest multiple of 5 (an integer is never exactly halfway between two of them).
int roundToFive(int v) {
  // The second modulo brings the remainder into 0 to 4 for negative values too. 472 gives 470 and
  // 473 gives 475.
  const int r = ((v % 5) + 5) % 5;
  return r >= 3 ? v - r + 5 : v - r;
}

}  // namespace

// The given scene replaces its namesake whole, start and end included, and the neighbours are not
// adjusted to it. An unknown id changes nothing.
DaySchedule DayScheduleMutations::updateScene(const DaySchedule& day, const ScheduleScene& scene) {
  DaySchedule out = day;
  for (auto& s : out.scenes) {
    if (s.id == scene.id) s = scene;
  }
  return out;
}

DaySchedule DayScheduleMutations::updateScenes(const DaySchedule& day, const std::vector<std::string>& ids,
                                               const std::function<ScheduleScene(const ScheduleScene&)>& transform) {
  DaySchedule out = day;
  for (auto& s : out.scenes) {
    // The transform runs once per matching scene, even if an id is listed twice, and its result
    // replaces the scene as it is.
    if (std::find(ids.begin(), ids.end(), s.id) != ids.end()) s = transform(s);
  }
  return out;
}

// Accepts the two lengths distributeEvenly() produces, in whatever order they occur. A day of
// fewer than two scenes counts as even, so adding to a single scene yields two halves of 720
// minutes.
bool DayScheduleMutations::isEvenlyDistributed(const DaySchedule& day) {
  const int n = static_cast<int>(day.scenes.size());
  if (n < 2) return true;
  const int q = 1440 / n;
  return std::all_of(day.scenes.begin(), day.scenes.end(),
                     [q](const ScheduleScene& s) { return s.length() == q || s.length() == q + 1; });
}

DaySchedule DayScheduleMutations::distributeEvenly(const DaySchedule& day) {
  const int n = static_cast<int>(day.scenes.size());
  if (n < 2) return day;
  const int q = 1440 / n;
  // The leftover minutes go one each to the first scenes, so the total is exactly 1440: with 7
  // scenes, five get 206 minutes and two get 205.
  const int r = 1440 % n;
  DaySchedule out = day;
  int at = 0;
  for (int i = 0; i < n; ++i) {
    auto& s = out.scenes[static_cast<size_t>(i)];
    s.startMinutes = at;
    at += q + (i < r ? 1 : 0);
    s.endMinutes = at;
  }
  return out;
}

DaySchedule DayScheduleMutations::splitScene(const DaySchedule& day, const std::string& id, int minute,
                                             const std::string& newSceneName) {
  const int i = indexOf(day.scenes, id);
  if (i < 0) return day;
  const ScheduleScene& target = day.scenes[static_cast<size_t>(i)];
  // The cut must lie strictly inside the scene, otherwise one of the parts would have no minutes.
  if (minute <= target.startMinutes || minute >= target.endMinutes) return day;
  DaySchedule out = day;
  // The original keeps its id and content and becomes the earlier part; the new scene takes the
  // rest up to the old end.
  ScheduleScene added = newSceneNextTo(target, newSceneName, minute, target.endMinutes);
  out.scenes[static_cast<size_t>(i)].endMinutes = minute;
  out.scenes.insert(out.scenes.begin() + i + 1, std::move(added));
  return out;
}

DaySchedule DayScheduleMutations::addScene(const DaySchedule& day, const std::optional<std::string>& afterId,
                                           const std::string& allDayName, const std::string& newSceneName) {
  if (day.scenes.empty()) return DaySchedule{day.dayType, {ScheduleScene::allDay(allDayName)}};
  if (static_cast<int>(day.scenes.size()) >= kMaxScenes) return day;
  int t = afterId ? indexOf(day.scenes, *afterId) : -1;
  // Without an id, or with one that is not found, the new scene goes after the last one.
  if (t < 0) t = static_cast<int>(day.scenes.size()) - 1;
  const ScheduleScene& target = day.scenes[static_cast<size_t>(t)];

  if (isEvenlyDistributed(day)) {
    DaySchedule out = day;
    // The zero-length placeholder just fixes the position in the order; distributeEvenly() then
    // assigns everyone's times.
    out.scenes.insert(out.scenes.begin() + t + 1,
                      newSceneNextTo(target, newSceneName, target.endMinutes, target.endMinutes));
    return distributeEvenly(out);
  }
  if (target.length() >= kMinSplitMinutes) {
    return splitScene(day, target.id, target.startMinutes + target.length() / 2, newSceneName);
  }
  DaySchedule widened = day;
  // A short first scene has no one before it to borrow from, so the day comes back unchanged.
  // After a successful loan the target has 10 minutes and splits into 5 and 5.
  if (!borrowFromBefore(widened.scenes, t)) return day;
  const ScheduleScene& w = widened.scenes[static_cast<size_t>(t)];
  return splitScene(widened, w.id, w.startMinutes + w.length() / 2, newSceneName);
}

DaySchedule DayScheduleMutations::addSceneBefore(const DaySchedule& day, const std::string& beforeId,
                                                 const std::string& newSceneName) {
  if (day.scenes.empty() || static_cast<int>(day.scenes.size()) >= kMaxScenes) return day;
  const int t = indexOf(day.scenes, beforeId);
  // Unlike addScene(), an unknown id is refused here instead of falling back to a default
  // position.
  if (t < 0) return day;
  const ScheduleScene& target = day.scenes[static_cast<size_t>(t)];

  if (isEvenlyDistributed(day)) {
    DaySchedule out = day;
    out.scenes.insert(out.scenes.begin() + t,
                      newSceneNextTo(target, newSceneName, target.startMinutes, target.startMinutes));
    return distributeEvenly(out);
  }
  DaySchedule out = day;
  // Borrowing runs just for a target that is too short, and takes from the later scenes.
  if (target.length() < kMinSplitMinutes && !borrowFromAfter(out.scenes, t)) return day;
  ScheduleScene& w = out.scenes[static_cast<size_t>(t)];
  const int mid = w.startMinutes + w.length() / 2;
  ScheduleScene added = newSceneNextTo(w, newSceneName, w.startMinutes, mid);
  // The existing scene keeps the later half. It must be shortened before the insertion, which can
  // move the elements and leave the reference w dangling.
  w.startMinutes = mid;
  out.scenes.insert(out.scenes.begin() + t, std::move(added));
  return out;
}

DaySchedule DayScheduleMutations::deleteScene(const DaySchedule& day, const std::string& id) {
  if (day.scenes.size() <= 1) return day;
  const int i = indexOf(day.scenes, id);
  if (i < 0) return day;
  DaySchedule out = day;
  // A copy is needed because erase() overwrites or destroys the element whose times are used
  // below.
  const ScheduleScene removed = out.scenes[static_cast<size_t>(i)];
  out.scenes.erase(out.scenes.begin() + i);
  // The freed minutes go to the previous scene. When the first scene is deleted, the next one, now
  // at index 0, starts earlier instead, so no gap opens.
  if (i > 0) {
    out.scenes[static_cast<size_t>(i - 1)].endMinutes = removed.endMinutes;
  } else {
    out.scenes[0].startMinutes = removed.startMinutes;
  }
  return out;
}

DaySchedule DayScheduleMutations::deleteScenes(const DaySchedule& day, const std::vector<std::string>& ids) {
  // Repeats are dropped first so that the size check counts distinct ids: the same id twice on a
  // two-scene day is one deletion and is allowed.
  std::vector<std::string> unique;
  for (const auto& id : ids) {
    if (std::find(unique.begin(), unique.end(), id) == unique.end()) unique.push_back(id);
  }
  if (unique.size() >= day.scenes.size()) return day;
  DaySchedule out = day;
  for (const auto& id : unique) {
    if (out.scenes.size() < 2) break;
    out = deleteScene(out, id);
  }
  return out;
}

DaySchedule DayScheduleMutations::duplicateScene(const DaySchedule& day, const std::string& id) {
  const int i = indexOf(day.scenes, id);
  if (i < 0) return day;
  const ScheduleScene& s = day.scenes[static_cast<size_t>(i)];
  const int len = s.length();
  // A scene under 2 minutes cannot be cut into two parts of at least one minute each.
  if (len < 2) return DaySchedule(day);
  int split = s.startMinutes + len / 2;
  if (len >= 60) {
    // Long scenes are cut on a five-minute mark while both parts keep 30 minutes: 423-523 has its
    // middle at 473 and is cut at 475. At exactly 60 minutes the limits meet, so 423-483 is cut at
    // 453. The length test above also keeps the lower limit from exceeding the upper, which
    // std::clamp requires.
    split = std::clamp(roundToFive(split), s.startMinutes + 30, s.endMinutes - 30);
  }
  DaySchedule out = day;
  ScheduleScene copy = s.copyWith({.id = newUuid(), .name = s.name + " (Copy)", .startMinutes = split});
  out.scenes[static_cast<size_t>(i)].endMinutes = split;
  out.scenes.insert(out.scenes.begin() + i + 1, std::move(copy));
  return out;
}

DaySchedule DayScheduleMutations::reorderScenes(const DaySchedule& day, int from, int to) {
  const int n = static_cast<int>(day.scenes.size());
  if (from == to || from < 0 || to < 0 || from >= n || to >= n) return day;
  DaySchedule out = day;
  ScheduleScene moved = out.scenes[static_cast<size_t>(from)];
  out.scenes.erase(out.scenes.begin() + from);
  // The target index refers to the list after removal: moving 0 to 2 in A, B, C gives B, C, A.
  out.scenes.insert(out.scenes.begin() + to, std::move(moved));
  int at = 0;
  for (auto& s : out.scenes) {
    // Each scene takes its length along to its new place. The length has to be read before the
    // start is overwritten.
    const int len = s.length();
    s.startMinutes = at;
    at += len;
    s.endMinutes = at;
  }
  return out;
}

}  // namespace quorvel
