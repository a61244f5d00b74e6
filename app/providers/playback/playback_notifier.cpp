/*
 * Publishes every change to the playback state as a whole new state: a setter copies the maps it
 * touches, edits the copies and passes them through copyWith to setState, and the map views
 * forward their writes to these setters. Video lengths come either from the initialised preview
 * players or from the duration cache, and both ways end in publishGroups, which regroups the
 * displays against the groups published last. Players and display mode sit outside that state, so
 * replacing them publishes nothing. The duration coroutines check alive_ after each await, since
 * the notifier may be disposed while they are suspended.
 */
#include "app/providers/playback/playback_notifier.h"

#include <algorithm>

#include "app/core/preferences/device_preferences.h"
#include "app/core/preferences/preferences_service.h"
#include "app/core/services/display_service.h"
#include "app/core/services/media_duration_cache.h"
#include "app/core/services/primary_display.h"
#include "app/core/utils/file_threads.h"

namespace quorvel {

namespace {

const PlaybackState& initialPlaybackState() {
  static const PlaybackState initial;
  return initial;
}

// An index outside the range is pulled to its nearest end, -1 to 0 and 7 to 2, so the cast cannot
// produce a mode that the branches on displayMode_ do not expect.
DisplayMode displayModeFromIndex(int64_t index) { return static_cast<DisplayMode>(std::clamp<int64_t>(index, 0, 2)); }

// The sync groups are led by the display the system marks primary; without one, by none.
std::optional<std::string> primaryDisplayId(const std::vector<DisplayInfo>& displays) {
  const DisplayInfo* marked = markedPrimaryDisplay(displays);
  // Returns a copy of the id, so the result does not depend on how long the display list lives.
  return marked ? std::optional<std::string>(marked->id) : std::nullopt;
}

// Null when the display is not listed, has no item, shows something other than a video or is
// marked missing; a stored false counts as not missing. The result points into `items`, so that
// map must outlive its use.
const MediaItem* videoItemFor(const DisplayContentMap& items, const DisplayFlagMap& missing, const std::string& id) {
  auto it = items.find(id);
  if (it == items.end() || !it->second || !it->second->isVideo()) return nullptr;
  auto m = missing.find(id);
  if (m != missing.end() && m->second) return nullptr;
  return &*it->second;
}

}  // namespace

// --- Map views ---------------------------------------------------------------------------------

std::optional<MediaItem> MutableContentItems::operator[](const std::string& displayId) const {
  // A display that is not listed and one listed without an item both read as nullopt; entries()
  // tells them apart.
  const auto& m = n_.state().contentItems;
  auto it = m.find(displayId);
  return it == m.end() ? std::nullopt : it->second;
}
void MutableContentItems::set(const std::string& displayId, std::optional<MediaItem> item) {
  n_.setContentItem(displayId, std::move(item));
}
// Does not erase the key: the display stays listed without an item, and its missing and unplayable
// marks go with the item. clear() does the reverse, emptying the list and leaving the marks.
void MutableContentItems::remove(const std::string& displayId) { n_.setContentItem(displayId, std::nullopt); }
void MutableContentItems::clear() { n_.clearContentItems(); }
std::shared_ptr<const DisplayContentMap> MutableContentItems::toMap() const {
  auto s = n_.snapshot();
  // The aliasing constructor points at the map but shares ownership of the whole state, so a held
  // map keeps its entire snapshot alive.
  return {s, &s->contentItems};
}
std::vector<std::optional<MediaItem>> MutableContentItems::values() const {
  std::vector<std::optional<MediaItem>> out;
  for (const auto& [id, item] : n_.state().contentItems) out.push_back(item);
  return out;
}
std::vector<std::pair<std::string, std::optional<MediaItem>>> MutableContentItems::entries() const {
  const auto& m = n_.state().contentItems;
  // Copies the pairs, sorted by display id, so a caller may write through the view while looping
  // over them.
  return {m.begin(), m.end()};
}

bool MutableMissingContent::operator[](const std::string& displayId) const {
  const auto& m = n_.state().missingContent;
  auto it = m.find(displayId);
  return it != m.end() && it->second;
}
void MutableMissingContent::set(const std::string& displayId, bool missing) {
  n_.setMissingContent(displayId, missing);
}
void MutableMissingContent::remove(const std::string& displayId) { n_.setMissingContent(displayId, false); }
void MutableMissingContent::clear() { n_.clearMissingContent(); }
std::shared_ptr<const DisplayFlagMap> MutableMissingContent::toMap() const {
  auto s = n_.snapshot();
  return {s, &s->missingContent};
}
std::vector<bool> MutableMissingContent::values() const {
  std::vector<bool> out;
  for (const auto& [id, v] : n_.state().missingContent) out.push_back(v);
  return out;
}

bool MutableAudioEnabled::operator[](const std::string& displayId) const {
  const auto& m = n_.state().audioEnabled;
  auto it = m.find(displayId);
  return it != m.end() && it->second;
}
void MutableAudioEnabled::set(const std::string& displayId, bool enabled) {
  n_.setAudioEnabledState(displayId, enabled);
}
void MutableAudioEnabled::clear() { n_.clearAudioEnabled(); }
std::shared_ptr<const DisplayFlagMap> MutableAudioEnabled::toMap() const {
  auto s = n_.snapshot();
  return {s, &s->audioEnabled};
}

// --- Notifier ----------------------------------------------------------------------------------

PlaybackNotifier::PlaybackNotifier(DisplayService& displays, PreferencesService& prefs, MediaDurationCache& durations)
    : qv::Notifier<PlaybackState>(initialPlaybackState()),
      displayService_(displays),
      durations_(durations),
      displayMode_(displayModeFromIndex(prefs.device().displayModeIndex())) {}

PlaybackNotifier::PlaybackNotifier(DisplayService& displays, PreferencesService& prefs)
    : PlaybackNotifier(displays, prefs, MediaDurationCache::instance()) {}

// Runs while the player members still exist. After an earlier dispose() it returns at once.
PlaybackNotifier::~PlaybackNotifier() { PlaybackNotifier::dispose(); }

void PlaybackNotifier::dispose() {
  if (isDisposed()) return;
  // Goes first so that a suspended duration update, once resumed, sees the notifier gone and
  // leaves without touching it.
  alive_.reset();
  disposeControllers();
  qv::Notifier<PlaybackState>::dispose();
}

// Clearing drops the item and both marks in one published state, so no listener sees a mark on a
// display just emptied. Setting an item leaves existing marks alone, so replacing a missing file
// also takes a call to setMissingContent.
void PlaybackNotifier::setContentItem(const std::string& displayId, std::optional<MediaItem> item) {
  const auto& s = state();
  DisplayContentMap items = s.contentItems;
  const bool cleared = !item.has_value();
  items[displayId] = std::move(item);
  if (cleared) {
    DisplayFlagMap missing = s.missingContent;
    missing.erase(displayId);
    DisplayFlagMap unplayable = s.unplayableContent;
    unplayable.erase(displayId);
    setState(s.copyWith({.contentItems = std::move(items),
                         .missingContent = std::move(missing),
                         .unplayableContent = std::move(unplayable)}));
  } else {
    setState(s.copyWith({.contentItems = std::move(items)}));
  }
}

void PlaybackNotifier::setMissingContent(const std::string& displayId, bool missing) {
  DisplayFlagMap m = state().missingContent;
  if (missing) {
    m[displayId] = true;
  } else {
    // Erased rather than set to false, so these setters keep only marked displays in the map.
    m.erase(displayId);
  }
  DisplayFlagMap unplayable = state().unplayableContent;
  unplayable.erase(displayId);
  setState(state().copyWith({.missingContent = std::move(m), .unplayableContent = std::move(unplayable)}));
}

// Sets both marks together, so code that looks only at missingContent, such as videoItemFor, skips
// the display too. A later setMissingContent, even with true, drops the unplayable mark again.
void PlaybackNotifier::setUnplayableContent(const std::string& displayId) {
  DisplayFlagMap m = state().missingContent;
  m[displayId] = true;
  DisplayFlagMap unplayable = state().unplayableContent;
  unplayable[displayId] = true;
  setState(state().copyWith({.missingContent = std::move(m), .unplayableContent = std::move(unplayable)}));
}

void PlaybackNotifier::setAudioEnabledState(const std::string& displayId, bool enabled) {
  DisplayFlagMap m = state().audioEnabled;
  // Keeps an explicit false, so a display whose audio was turned off stays listed.
  m[displayId] = enabled;
  setState(state().copyWith({.audioEnabled = std::move(m)}));
}

void PlaybackNotifier::clearContentItems() { setState(state().copyWith({.contentItems = DisplayContentMap{}})); }
void PlaybackNotifier::clearMissingContent() {
  // Both maps are emptied together, so no unplayable mark outlasts its missing mark.
  setState(state().copyWith({.missingContent = DisplayFlagMap{}, .unplayableContent = DisplayFlagMap{}}));
}
void PlaybackNotifier::clearAudioEnabled() { setState(state().copyWith({.audioEnabled = DisplayFlagMap{}})); }
void PlaybackNotifier::setPosition(std::chrono::milliseconds position) {
  setState(state().copyWith({.position = position}));
}
void PlaybackNotifier::setIsPlaying(bool playing) { setState(state().copyWith({.isPlaying = playing})); }

// With a shared player every display yields the same length: three displays on a 12000 ms video
// give three equal records and so one group of 12000 ms.
void PlaybackNotifier::updateDurations() {
  std::vector<DurationRecord> records;
  for (const auto& d : displayService_.displays()) {
    PreviewPlayerPtr player = getControllerForDisplay(d.id);
    if (!player || !player->isInitialized()) continue;
    const int64_t ms = player->duration();
    if (ms <= 0) continue;
    records.push_back({d.id, ms});
  }
  // Also called without records, which replaces the former groups with an empty list.
  publishGroups(records);
}

// Takes the maps by value because the coroutine may outlive the caller's; the item pointers then
// refer to copies in its own frame. The first pass only fills the cache, the second reads it
// without suspending, so records come out in display order whatever was probed.
QCoro::Task<void> PlaybackNotifier::updateDurationsFromContent(DisplayContentMap contentItems, DisplayFlagMap missing) {
  std::weak_ptr<int> alive = alive_;
  const std::vector<DisplayInfo> displays = displayService_.displays();
  MediaDurationCache& cache = durations_;
  // Probe what the cache does not know yet, one file after the other.
  for (const auto& d : displays) {
    const MediaItem* item = videoItemFor(contentItems, missing, d.id);
    if (!item) continue;
    const std::string path = item->path;
    if (cache.lookup(path)) continue;
    std::optional<int64_t> probed = co_await cache.probe(path);
    (void)probed;
    // Must stand before the next use of a member, as the notifier may have been destroyed during
    // the probe.
    if (alive.expired()) co_return;
  }
  std::vector<DurationRecord> records;
  for (const auto& d : displays) {
    const MediaItem* item = videoItemFor(contentItems, missing, d.id);
    if (!item) continue;
    // After a probe the length can still be absent or not positive; such a display joins no group.
    std::optional<int64_t> ms = cache.lookup(item->path);
    if (ms && *ms > 0) records.push_back(DurationRecord{d.id, *ms});
  }
  publishGroups(records);
}

QCoro::Task<void> PlaybackNotifier::learnDurations(std::vector<std::string> paths) {
  std::weak_ptr<int> alive = alive_;
  MediaDurationCache& cache = durations_;
  for (const std::string& path : paths) {
    // Asked first to spare known paths the trip to a file thread.
    if (cache.lookup(path)) continue;
    // Looked at on a file thread: a file on a share that stops answering holds that thread only.
    const bool there = co_await existsOffThread(QString::fromStdString(path));
    if (alive.expired()) co_return;
    // Looks again because another task may have learned the length while this one waited for the
    // file check.
    if (!there || cache.lookup(path)) continue;
    std::optional<int64_t> probed = co_await cache.probe(path);
    (void)probed;
    if (alive.expired()) co_return;
  }
}

// Reads the current groups at the moment of publishing, so buildSyncGroups can hold on to their
// sources even if they changed during the probes.
void PlaybackNotifier::publishGroups(const std::vector<DurationRecord>& records) {
  const auto primary = primaryDisplayId(displayService_.displays());
  auto groups = buildSyncGroups(records, state().syncGroups, primary);
  setState(state().copyWith({.syncGroups = std::move(groups)}));
}

// Outside independent mode the id is ignored, and an unknown display gets the shared player too.
// In independent mode null means either no entry or an entry without a player.
PreviewPlayerPtr PlaybackNotifier::getControllerForDisplay(const std::string& displayId) const {
  if (displayMode_ != DisplayMode::independent) return sharedVideoController;
  const PreviewPlayerPtr* p = videoControllers.find(displayId);
  return p ? *p : nullptr;
}

PreviewPlayerMap PlaybackNotifier::getVideoControllersMap() const {
  if (displayMode_ == DisplayMode::independent) return videoControllers;
  PreviewPlayerMap out;
  // Each display gets the same pointer, possibly null, so the map's size does not tell how many
  // players there are.
  for (const auto& d : displayService_.displays()) out.set(d.id, sharedVideoController);
  return out;
}

// Lists a shared player once however many displays show it, so a caller acting on each entry does
// not play or seek it several times.
std::vector<PreviewPlayerPtr> PlaybackNotifier::getActiveControllers() const {
  std::vector<PreviewPlayerPtr> out;
  if (displayMode_ == DisplayMode::independent) {
    for (const auto& [id, p] : videoControllers) {
      if (p) out.push_back(p);
    }
  } else if (sharedVideoController) {
    out.push_back(sharedVideoController);
  }
  return out;
}

// Collects the players of both kinds whatever the mode, because setDisplayMode leaves those of the
// former mode in place.
void PlaybackNotifier::disposeControllers() {
  std::vector<PreviewPlayerPtr> players;
  if (sharedVideoController) players.push_back(std::move(sharedVideoController));
  sharedVideoController.reset();
  for (const auto& [id, p] : videoControllers) {
    if (p) players.push_back(p);
  }
  // Emptied before the first dispose starts, as that call may run code at once which would
  // otherwise still find the players here.
  videoControllers = PreviewPlayerMap{};
  // The player is passed as a parameter because parameters are kept in the coroutine frame,
  // whereas captures would vanish with the temporary lambda at the first suspension.
  for (auto& p : players) {
    // Started, not awaited: the task runs on by itself and keeps the player alive until done.
    auto detached = [](PreviewPlayerPtr player) -> QCoro::Task<void> {
      try {
        co_await player->dispose();
      } catch (...) {
        // A player that fails to close is gone for us either way.
      }
    }(p);
  }
}

}  // namespace quorvel
