/*
 * Carries editor edits and file identities into the stored schedule. An edit is looked up against
 * the scene as stored now, stripped of the fields a newer serial has already written, applied to
 * copies of the scene's items and flags, and handed to one shared write path that updates the
 * schedule and then the selected record. Two maps hold the ordering state: the newest serial per
 * scene and field, and the newest mode change that spread a shared item. Both are consulted and
 * updated before the write is awaited, so edits may finish in any order.
 */
#include "app/features/composer/scene_store.h"

#include <algorithm>
#include <set>

#include "app/core/models/combined_schedule.h"
#include "app/core/models/day_schedule_mutations.h"
#include "app/core/services/file_bookmark_service.h"
#include "app/core/services/file_hash_service.h"
#include "app/core/services/file_resolution_service.h"
#include "app/core/services/schedule_service.h"
#include "app/core/services/sync_log_service.h"
#include "app/core/utils/file_threads.h"
#include "app/features/composer/flag_scope.h"
#include "app/providers/schedule/schedule_notifier.h"

namespace quorvel {

namespace {

constexpr const char* kModeField = "mode";
constexpr const char* kContentField = "content";

// A change from `from` to `to` gives every connected position the shared item: one into, out of or
// between the shared modes (as applySceneEdit does it).
bool spreadsItems(DisplayMode from, DisplayMode to) {
  return to != from && (from != DisplayMode::independent || to != DisplayMode::independent);
}

// Gives every item of `items` that names `path` the size and hash; true when one changed.
bool withFileIdentity(ContentItems& items, const std::string& path, int64_t size, const std::string& hash) {
  // Paths are compared as exact strings, and a file used at several positions is updated at each
  // of them. False means the size and hash were already there or no item names the path, which
  // lets the caller skip the write.
  bool changed = false;
  ContentItems out;
  for (const auto& [n, item] : items) {
    std::optional<MediaItem> updated = item;
    if (updated && updated->path == path && (updated->fileSize != size || updated->fileHash != hash)) {
      updated->fileSize = size;
      updated->fileHash = hash;
      changed = true;
    }
    out.set(n, updated);
  }
  items = std::move(out);
  return changed;
}

}  // namespace

// Each function asks for its service instance when it is called, not when the struct is built.
SceneFiles SceneFiles::system() {
  SceneFiles f;
  f.resolveBookmark = [](const QString& key, const QString& namedPath) {
    return FileBookmarkService::instance().resolveBookmark(key, namedPath);
  };
  f.saveBookmark = [](const QString& key, const QString& path) {
    FileBookmarkService::instance().saveBookmark(key, path);
  };
  f.removeBookmark = [](const QString& key) { FileBookmarkService::instance().removeBookmark(key); };
  f.resolveFilePath = [](QString path) { return FileResolutionService::instance().resolveFilePath(path); };
  f.fileSize = [](QString path) { return FileHashService::instance().getFileSize(path); };
  f.computeHash = [](QString path) { return FileHashService::instance().computeHash(path); };
  f.isFile = [](QString path) { return isFileOffThread(std::move(path)); };
  return f;
}

// The store keeps `files` by reference, so the caller's SceneFiles must outlive it.
SceneStore::SceneStore(ScheduleService& schedule, ScheduleNotifier& scheduleNotifier, SyncLogService& syncLog,
                       const SceneFiles& files)
    : schedule_(schedule), scheduleNotifier_(scheduleNotifier), syncLog_(syncLog), files_(files) {}

SceneStore::~SceneStore() {
  *alive_ = false;
  // Writes still under way find the store gone when they resume; the flag they set is cleared
  // here, while the notifier is certainly there.
  if (savingDepth_ > 0) scheduleNotifier_.setIsSavingToScene(false);
}

QString SceneStore::bookmarkKey(bool interval, const std::string& sceneId, int position) {
  return FileBookmarkService::sceneKey(interval, sceneId, position);
}

// The result is a copy, so it stays valid across a later wait even if the schedule changes. A
// time-of-day scene brings its whole day along, because the write replaces the day and not the
// scene alone. One of the two scene kinds is set in every result, which the accessors of
// StoredScene rely on.
std::optional<StoredScene> SceneStore::find(const ShownScene& scene) const {
  const CombinedSchedule& schedule = schedule_.combinedSchedule();
  StoredScene found;
  if (scene.interval) {
    if (const IntervalScene* s = schedule.intervalSchedule.findScene(scene.id)) found.interval = *s;
  } else if (const DaySchedule* day = schedule.timeOfDaySchedule.dayHoldingScene(scene.id)) {
    found.holder = *day;
    found.day = *day->findScene(scene.id);
  }
  if (!found.interval && !found.day) return std::nullopt;
  return found;
}

bool SceneStore::exists(const ShownScene& scene) const {
  const CombinedSchedule& schedule = schedule_.combinedSchedule();
  if (scene.interval) return schedule.intervalSchedule.findScene(scene.id) != nullptr;
  return schedule.timeOfDaySchedule.dayHoldingScene(scene.id) != nullptr;
}

bool SceneStore::audioAt(const ShownScene& scene, int position, bool fallback) const {
  const std::optional<StoredScene> stored = find(scene);
  return stored ? sceneAudioAt(stored->audio(), position) : fallback;
}

// Item 2 of interval scene "a1" gives "i/a1/item/2". The prefix keeps an interval scene and a
// time-of-day scene with equal ids apart.
std::string SceneStore::key(const ShownScene& scene, const std::string& field) {
  return (scene.interval ? "i/" : "t/") + scene.id + "/" + field;
}

// Zero stands for a field no edit has written, so it never counts as newer than an edit's serial.
uint64_t SceneStore::recorded(const ShownScene& scene, const std::string& field) const {
  const auto it = written_.find(key(scene, field));
  return it == written_.end() ? 0 : it->second;
}

bool SceneStore::storedNewer(const ShownScene& scene, const std::string& field, uint64_t serial) const {
  uint64_t newest = recorded(scene, field);
  // A Clear All wrote every item and flag of the scene.
  if (field != kModeField) newest = std::max(newest, recorded(scene, kContentField));
  // Strictly newer: an edit is not held back by its own record. With item/1 written at 4 and a
  // Clear All at 7, an edit of item/1 with serial 5 gives way, while a mode change with serial 5
  // is not affected by the clear.
  return newest > serial;
}

// Expects only the fields that are really written, since a mark on a dropped field would claim a
// write that never happened. A Clear All gets one mark instead of one for each position.
void SceneStore::record(const ShownScene& target, const SceneEditDelta& delta, uint64_t serial) {
  auto mark = [&](const std::string& field) {
    uint64_t& newest = written_[key(target, field)];
    newest = std::max(newest, serial);
  };
  if (delta.clearAll) mark(kContentField);
  if (delta.mode) mark(kModeField);
  for (const auto& [n, item] : delta.items) mark(itemField(n));
  for (const auto& [n, on] : delta.audio) mark(audioField(n));
}

SceneEditDelta SceneStore::unwritten(const ShownScene& target, const SceneEditDelta& delta, uint64_t serial) const {
  SceneEditDelta kept = delta;
  if (kept.mode && storedNewer(target, kModeField, serial)) kept.mode.reset();
  // Only a newer Clear All cancels a clear. A single newer item or flag does not; apply spares
  // those position by position.
  if (kept.clearAll && recorded(target, kContentField) > serial) kept.clearAll = false;
  std::erase_if(kept.items, [&](const auto& e) { return storedNewer(target, itemField(e.first), serial); });
  std::erase_if(kept.audio, [&](const auto& e) { return storedNewer(target, audioField(e.first), serial); });
  return kept;
}

QCoro::Task<StoreOutcome> SceneStore::apply(ShownScene target, SceneEditDelta delta, uint64_t serial) {
  const std::optional<StoredScene> stored = find(target);
  if (!stored) {
    // Deleted meanwhile: an edit does not bring it back.
    syncLog_.warning("Edit not stored: the scene it was made in no longer exists");
    StoreOutcome gone = StoreOutcome::gone;
    co_return gone;
  }
  // From the lookup above to the start of the write there must be no wait, or another edit could
  // change the scene and be overwritten by these copies.
  const SceneEditDelta kept = unwritten(target, delta, serial);
  if (kept.empty()) {
    StoreOutcome unchanged = StoreOutcome::unchanged;
    co_return unchanged;
  }

  DisplayMode mode = stored->mode();
  ContentItems items = stored->items();
  AudioEnabledMap audio = stored->audio();
  if (kept.mode && spreadsItems(mode, *kept.mode)) {
    Spread& spread = spreads_[key(target, kModeField)];
    // The snapshot has to be taken before the edit is applied: it holds what the mode change
    // found, so that older edits can still be added to it later.
    if (serial > spread.serial) spread = Spread{serial, kept.displayCount, kept.primaryPosition, items, audio};
  }
  applySceneEdit(kept, mode, items, audio);
  // Runs after the edit is applied, because the shared item it works out may have to replace the
  // item just set at the edit's own position.
  respread(target, kept, serial, items, audio);
  // Example: a clear with serial 5 lands after item/1 was written at 8. Position 1 gets its stored
  // item back and keeps its bookmark, while position 0 loses its bookmark. Items and flags are
  // judged separately, so a position can keep one and lose the other.
  if (kept.clearAll) {
    // Fields a newer edit wrote since are the newer edit's: the clear leaves them as they are.
    std::set<int> positions;
    for (const auto& [n, item] : stored->items()) positions.insert(n);
    for (const auto& [n, on] : stored->audio()) positions.insert(n);
    // Connected positions are included even when the scene stores nothing there, so a leftover
    // bookmark goes too.
    for (int n = 0; n < delta.displayCount; ++n) positions.insert(n);
    for (const int n : positions) {
      if (storedNewer(target, itemField(n), serial)) {
        if (const auto* item = stored->items().find(n)) items.set(n, *item);
      } else {
        files_.removeBookmark(bookmarkKey(target.interval, target.id, n));
      }
      if (storedNewer(target, audioField(n), serial)) {
        if (const auto* on = stored->audio().find(n)) audio.set(n, *on);
      }
    }
  }
  // The files the edit puts into the scene are remembered at their positions.
  for (const auto& [n, item] : kept.items) {
    if (item && !item->isUrl())
      files_.saveBookmark(bookmarkKey(target.interval, target.id, n), QString::fromStdString(item->path));
  }
  // Recorded before the write is awaited, so an older edit that completes during the wait already
  // gives way.
  record(target, kept, serial);
  const bool onlyCleared = kept.clearAll && kept.items.empty() && kept.audio.empty() && !kept.mode;
  std::string line = onlyCleared ? (target.interval ? "Cleared content from interval scene: "
                                                    : "Cleared content from schedule scene: ")
                                 : (target.interval ? "Saved to interval scene: " : "Saved to schedule scene: ");
  QCoro::Task<void> writing = write(*stored, mode, std::move(items), std::move(audio), std::move(line));
  co_await std::move(writing);
  StoreOutcome written = StoreOutcome::stored;
  co_return written;
}

// Example: a mode change with serial 9 spread over 3 positions with primary 0 and found the scene
// empty. An add of file A at position 1 with serial 6 lands afterwards: it joins the snapshot,
// becomes the shared item, and positions 0 to 2 all get A.
void SceneStore::respread(const ShownScene& target, const SceneEditDelta& edit, uint64_t serial, ContentItems& items,
                          AudioEnabledMap& audio) {
  const auto found = spreads_.find(key(target, kModeField));
  if (found == spreads_.end() || edit.mode || edit.clearAll) return;
  Spread& spread = found->second;
  if (spread.serial <= serial || (edit.items.empty() && edit.audio.empty())) return;
  // Had the edit landed before the mode change, the change would have found it in the scene.
  for (const auto& [n, item] : edit.items) spread.items.set(n, item);
  for (const auto& [n, on] : edit.audio) spread.audio.set(n, on);
  const std::optional<MediaItem> shared = sharedSceneItem(spread.items, spread.primaryPosition);
  if (!shared) return;
  const bool heard = sceneAudioAt(spread.audio, spread.primaryPosition);
  // Positions an edit newer than the change has written since keep what it wrote.
  for (int n = 0; n < spread.displayCount; ++n) {
    // Compared with the mode change's serial, not the edit's: an item written between the two is
    // older than the change and is replaced by the shared item as well.
    if (!storedNewer(target, itemField(n), spread.serial)) items.set(n, shared);
    if (!storedNewer(target, audioField(n), spread.serial)) audio.set(n, heard);
  }
}

QCoro::Task<void> SceneStore::write(StoredScene stored, DisplayMode mode, ContentItems items, AudioEnabledMap audio,
                                    std::string logLine) {
  // Writes can overlap, so they are counted; the saving flag belongs to all of them together.
  FlagScope saving(alive_, savingDepth_, [this](bool on) { scheduleNotifier_.setIsSavingToScene(on); });
  auto alive = std::weak_ptr<bool>(alive_);
  if (stored.interval) {
    IntervalScene updated = *stored.interval;
    updated.displayMode = mode;
    updated.contentItems = std::move(items);
    updated.audioEnabled = std::move(audio);
    co_await schedule_.updateIntervalScene(updated);
    if (!alive.lock()) co_return;
    // The state is read only after the wait, since the operator may have selected another scene
    // meanwhile. The selected record is replaced only when it is still this scene.
    const auto& st = scheduleNotifier_.state();
    if (st.selectedIntervalScene && st.selectedIntervalScene->id == updated.id)
      scheduleNotifier_.updateSelectedIntervalScene(updated);
    syncLog_.info(logLine + updated.name);
    co_return;
  }
  ScheduleScene updated = *stored.day;
  updated.displayMode = mode;
  updated.contentItems = std::move(items);
  updated.audioEnabled = std::move(audio);
  // Stores the whole day with this one scene replaced. The day must therefore be the copy made in
  // the same step, or its other scenes would go back to an earlier state.
  co_await schedule_.updateDaySchedule(DayScheduleMutations::updateScene(*stored.holder, updated));
  if (!alive.lock()) co_return;
  const auto& st = scheduleNotifier_.state();
  if (st.selectedScheduleScene && st.selectedScheduleScene->id == updated.id)
    scheduleNotifier_.updateSelectedScheduleScene(updated);
  syncLog_.info(logLine + updated.name);
}

// Looks the scene up afresh and takes no serial: a size and hash are not an operator's edit, so
// nothing is recorded and an edit still under way is not held back by them.
QCoro::Task<void> SceneStore::storeFileIdentity(ShownScene target, std::string path, int64_t size, std::string hash) {
  const std::optional<StoredScene> stored = find(target);
  if (!stored) co_return;
  ContentItems items = stored->items();
  // Nothing names the file any more (the scene was replaced meanwhile): nothing to record.
  if (!withFileIdentity(items, path, size, hash)) co_return;
  QCoro::Task<void> writing = write(*stored, stored->mode(), std::move(items), stored->audio(),
                                    target.interval ? "Saved to interval scene: " : "Saved to schedule scene: ");
  co_await std::move(writing);
}

}  // namespace quorvel
