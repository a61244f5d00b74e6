/*
 * Steps through the ordered scene list and edits it by value. Each editing operation is const and
 * returns a schedule, so a caller has to keep the result for the edit to take effect. Scenes are
 * addressed by id, except where a position matters, as in adding, reordering and stepping. The
 * delete operations refuse to remove the last remaining scene, which keeps a filled schedule from
 * becoming empty.
 */
#include "app/core/models/interval_schedule.h"

#include <algorithm>

namespace quorvel {

namespace {
bool inIds(const std::vector<std::string>& ids, const std::string& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}
}  // namespace

IntervalSchedule IntervalSchedule::defaultSchedule(const std::string& defaultSceneName) {
  return IntervalSchedule{{IntervalScene::defaultScene(defaultSceneName)}};
}

// An empty source list gives the default schedule, so the result has at least one scene.
IntervalSchedule IntervalSchedule::fromScheduleScenes(const std::vector<ScheduleScene>& scenes) {
  if (scenes.empty()) return defaultSchedule();
  IntervalSchedule s;
  for (const auto& sc : scenes) s.scenes.push_back(IntervalScene::fromScheduleScene(sc));
  return s;
}

int IntervalSchedule::getNextIndex(int index) const {
  const int n = static_cast<int>(scenes.size());
  if (n == 0) return 0;
  // The remainder of a negative number is negative in C++, so n is added and the remainder taken
  // again. With 3 scenes, index 2 gives 0, and index -3 gives -2, then 1.
  return (((index + 1) % n) + n) % n;
}

int IntervalSchedule::getPreviousIndex(int index) const {
  const int n = static_cast<int>(scenes.size());
  if (n == 0) return 0;
  // Adding n - 1 steps back without going below zero for a valid index: with 3 scenes, index 0
  // gives 2.
  return (((index + n - 1) % n) + n) % n;
}

// The pointer refers into this schedule's own list and is valid only until that list changes or is
// destroyed. With duplicate ids the first match is returned.
const IntervalScene* IntervalSchedule::findScene(const std::string& id) const {
  for (const auto& s : scenes) {
    if (s.id == id) return &s;
  }
  return nullptr;
}

bool IntervalSchedule::hasContent() const {
  return std::any_of(scenes.begin(), scenes.end(), [](const IntervalScene& s) { return s.hasContent(); });
}

bool IntervalSchedule::isEmpty() const { return scenes.size() == 1 && !hasContent(); }

IntervalSchedule IntervalSchedule::addScene(std::optional<int> atIndex, const std::string& name) const {
  const int n = static_cast<int>(scenes.size());
  const IntervalScene* tpl = nullptr;
  // The scene now at the requested position serves as the template, otherwise the last one. Only
  // its duration and display mode carry over; content, audio and MIDI mapping start at their
  // defaults.
  if (atIndex && *atIndex >= 0 && *atIndex < n) {
    tpl = &scenes[static_cast<size_t>(*atIndex)];
  } else if (n > 0) {
    tpl = &scenes.back();
  }
  IntervalScene s;
  s.id = newUuid();
  s.name = name;
  if (tpl) {
    s.durationMinutes = tpl->durationMinutes;
    s.displayMode = tpl->displayMode;
  }
  IntervalSchedule out = *this;
  // No index, or one past the end, appends; a negative index inserts at the front.
  if (!atIndex || *atIndex >= n) {
    out.scenes.push_back(std::move(s));
  } else {
    out.scenes.insert(out.scenes.begin() + std::max(0, *atIndex), std::move(s));
  }
  return out;
}

IntervalSchedule IntervalSchedule::deleteScene(const std::string& id) const {
  if (scenes.size() < 2) return *this;
  IntervalSchedule out;
  for (const auto& s : scenes) {
    if (s.id != id) out.scenes.push_back(s);
  }
  // A schedule never ends up without scenes (every scene carried this id).
  if (out.scenes.empty()) return *this;
  return out;
}

IntervalSchedule IntervalSchedule::deleteScenes(const std::vector<std::string>& ids) const {
  IntervalSchedule out;
  for (const auto& s : scenes) {
    if (!inIds(ids, s.id)) out.scenes.push_back(s);
  }
  // When the ids cover all the scenes, none is deleted.
  if (out.scenes.empty()) return *this;
  return out;
}

IntervalSchedule IntervalSchedule::duplicateScene(const std::string& id) const {
  auto it = std::find_if(scenes.begin(), scenes.end(), [&](const IntervalScene& s) { return s.id == id; });
  if (it == scenes.end()) return *this;
  // The copy needs its own id, since lookups and edits go by id, and drops the MIDI mapping so
  // that two scenes do not share one trigger.
  IntervalScene copy = it->copyWith({.id = newUuid(), .name = it->name + " (Copy)", .clearMidiMapping = true});
  IntervalSchedule out = *this;
  // The iterator belongs to this schedule's list, so it is turned into an offset before being used
  // on the copied list; + 1 places the duplicate right after its source.
  out.scenes.insert(out.scenes.begin() + (it - scenes.begin()) + 1, std::move(copy));
  return out;
}

IntervalSchedule IntervalSchedule::updateScene(const IntervalScene& scene) const {
  IntervalSchedule out = *this;
  for (auto& s : out.scenes) {
    // Replaces the scene as a whole; an unknown id leaves the list as it was.
    if (s.id == scene.id) s = scene;
  }
  return out;
}

IntervalSchedule IntervalSchedule::updateScenes(
    const std::vector<std::string>& ids, const std::function<IntervalScene(const IntervalScene&)>& transform) const {
  IntervalSchedule out = *this;
  for (auto& s : out.scenes) {
    // The result is stored whole, its id included, so a transform must keep the id if the scene is
    // to be found under it afterwards.
    if (inIds(ids, s.id)) s = transform(s);
  }
  return out;
}

IntervalSchedule IntervalSchedule::reorderScenes(int from, int to) const {
  const int n = static_cast<int>(scenes.size());
  if (from == to || from < 0 || to < 0 || from >= n || to >= n) return *this;
  IntervalSchedule out = *this;
  IntervalScene moved = out.scenes[static_cast<size_t>(from)];
  out.scenes.erase(out.scenes.begin() + from);
  // The target is the position in the finished list, because the scene is removed first. Moving 0
  // to 2 in A, B, C, D leaves B, C, D and then gives B, C, A, D.
  out.scenes.insert(out.scenes.begin() + to, std::move(moved));
  return out;
}

std::string IntervalSchedule::toString() const {
  return "IntervalSchedule(" + std::to_string(scenes.size()) +
         " scenes, configured: " + (scenes.size() > 1 ? "true" : "false") + ")";
}

}  // namespace quorvel
