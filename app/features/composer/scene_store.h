// The scenes as the editor's edits reach them: finding a scene in the schedule, writing an
// operator's edit into it, the order kept between edits that complete out of order, and a local
// file's size and hash recorded on the items that name it.
//
// Every operator's change in the editor reaches the store one way (`apply`): its delta applied to
// the scene as stored now, writing only the fields the edit changes (the display mode, the item and
// the audio flag at each of its positions, or every position for Clear All) and leaving the rest of
// the scene as it is, whatever the editor shows by then. Each field written remembers the serial of
// the edit that wrote it, and an older edit that completes later leaves that field alone: a newer
// edit of the same field has taken its place. A display-mode change records the mode only: it
// gives each connected position the scene's shared item (the primary position's, else the first
// that has one), but replaces no display's content, so an add still opening when a mode is chosen
// lands afterwards and takes its part in what the shared modes show, as had it landed first.
//
// Reading and writing a scene happen in one step with no wait between them (the schedule service
// takes an edit into memory at once), so two edits stored side by side never write over each
// other's fields.
#pragma once

#include <QtCore/QString>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <qcoro/qcorotask.h>

#include "app/core/models/day_schedule.h"
#include "app/core/models/interval_scene.h"
#include "app/core/models/scene_display_content.h"
#include "app/core/models/schedule_scene.h"
#include "app/features/composer/editor_claims.h"

namespace quorvel {

class ScheduleNotifier;
class ScheduleService;
class SyncLogService;

// Where files are remembered, searched and identified.
struct SceneFiles {
  // The remembered path under `key`, only while it is the one the item names (`namedPath`).
  std::function<std::optional<QString>(const QString& key, const QString& namedPath)> resolveBookmark;
  std::function<void(const QString& key, const QString& path)> saveBookmark;
  std::function<void(const QString& key)> removeBookmark;
  std::function<QCoro::Task<std::optional<QString>>(QString path)> resolveFilePath;
  std::function<QCoro::Task<std::optional<int64_t>>(QString path)> fileSize;
  std::function<QCoro::Task<std::optional<QString>>(QString path)> computeHash;
  // Whether a regular file is at the path; asked off the GUI thread (a stalled network share must
  // not freeze the window).
  std::function<QCoro::Task<bool>(QString path)> isFile;
  // Over the process-wide bookmark, resolution and hash services.
  static SceneFiles system();
};

// A scene as stored now (with the day schedule that holds a time-of-day scene).
struct StoredScene {
  std::optional<IntervalScene> interval;
  std::optional<ScheduleScene> day;
  std::optional<DaySchedule> holder;
  DisplayMode mode() const { return interval ? interval->displayMode : day->displayMode; }
  const ContentItems& items() const { return interval ? interval->contentItems : day->contentItems; }
  const AudioEnabledMap& audio() const { return interval ? interval->audioEnabled : day->audioEnabled; }
  const std::string& name() const { return interval ? interval->name : day->name; }
};

// What became of an edit handed to the store.
enum class StoreOutcome {
  // Written into its scene (at least one of its fields).
  stored,
  // Every field it changes was written since by a newer edit: nothing to write.
  unchanged,
  // Its scene is no longer stored; it is not brought back.
  gone,
};

class SceneStore {
 public:
  SceneStore(ScheduleService& schedule, ScheduleNotifier& scheduleNotifier, SyncLogService& syncLog,
             const SceneFiles& files);
  ~SceneStore();
  SceneStore(const SceneStore&) = delete;
  SceneStore& operator=(const SceneStore&) = delete;

  std::optional<StoredScene> find(const ShownScene& scene) const;
  bool exists(const ShownScene& scene) const;
  // The audio flag at `position` as stored now; `fallback` when the scene is gone.
  bool audioAt(const ShownScene& scene, int position, bool fallback) const;

  // Applies an operator's edit, made under the claim serial `serial`, to `target` as stored now.
  // The files it puts into the scene are remembered at their positions. A failed write is passed
  // on (the schedule service has told it).
  QCoro::Task<StoreOutcome> apply(ShownScene target, SceneEditDelta delta, uint64_t serial);

  // A field of the scene (its "mode", "item/<n>" or "audio/<n>") was written by an edit newer
  // than `serial`.
  bool storedNewer(const ShownScene& scene, const std::string& field, uint64_t serial) const;
  static std::string itemField(int position) { return "item/" + std::to_string(position); }
  static std::string audioField(int position) { return "audio/" + std::to_string(position); }

  // Records a file's size and hash on the items of the stored scene that name it; nothing else.
  QCoro::Task<void> storeFileIdentity(ShownScene target, std::string path, int64_t size, std::string hash);

  static QString bookmarkKey(bool interval, const std::string& sceneId, int position);

 private:
  // Writes the scene's mode, items and flags into the schedule; `logLine` prefixes the name.
  QCoro::Task<void> write(StoredScene stored, DisplayMode mode, ContentItems items, AudioEnabledMap audio,
                          std::string logLine);
  // Only what no newer edit has written since: the fields of `delta` to write.
  SceneEditDelta unwritten(const ShownScene& target, const SceneEditDelta& delta, uint64_t serial) const;
  void record(const ShownScene& target, const SceneEditDelta& delta, uint64_t serial);
  uint64_t recorded(const ShownScene& scene, const std::string& field) const;
  static std::string key(const ShownScene& scene, const std::string& field);

  ScheduleService& schedule_;
  ScheduleNotifier& scheduleNotifier_;
  SyncLogService& syncLog_;
  const SceneFiles& files_;
  // Per scene and field, the serial of the newest edit written ("content": a Clear All, which
  // counts for every item and flag of the scene).
  std::map<std::string, uint64_t> written_;
  // Per scene, the newest display-mode change that gave every connected position the shared item,
  // with the items and flags it found: an older edit that lands afterwards is added to those, and
  // the shared item they give is given again.
  struct Spread {
    uint64_t serial = 0;
    int displayCount = 0;
    int primaryPosition = 0;
    ContentItems items;
    AudioEnabledMap audio;
  };
  std::map<std::string, Spread> spreads_;
  // Gives `edit` (older than the scene's newest spread) its part in that spread.
  void respread(const ShownScene& target, const SceneEditDelta& edit, uint64_t serial, ContentItems& items,
                AudioEnabledMap& audio);
  // Writes under way (the notifier's saving flag is set).
  int savingDepth_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace quorvel
