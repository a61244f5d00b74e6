// Holds what the displays play (PlaybackState), forms the sync groups from video lengths, and
// keeps the editor's preview players and the current display mode beside the published state.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <qcoro/qcorotask.h>

#include "app/core/models/insertion_map.h"
#include "app/core/models/model_enums.h"
#include "app/providers/playback/playback_state.h"
#include "app/providers/playback/preview_video_player.h"
#include "engine/notifier.h"

namespace quorvel {

class DisplayService;
class MediaDurationCache;
class PreferencesService;
class PlaybackNotifier;

using PreviewPlayerPtr = std::shared_ptr<PreviewVideoPlayer>;
// Display id → preview player (or none), in the order the main screen assigned them.
using PreviewPlayerMap = InsertionMap<std::string, PreviewPlayerPtr>;

// Views that let the main screen treat the per-display maps like mutable maps: reads come from
// the current state, every write goes through the notifier and publishes a new state. toMap()
// shares the current state's map (no copy); it stays valid however the state moves on.
class MutableContentItems {
 public:
  explicit MutableContentItems(PlaybackNotifier& n) : n_(n) {}
  std::optional<MediaItem> operator[](const std::string& displayId) const;
  void set(const std::string& displayId, std::optional<MediaItem> item);
  void remove(const std::string& displayId);
  void clear();
  std::shared_ptr<const DisplayContentMap> toMap() const;
  std::vector<std::optional<MediaItem>> values() const;
  std::vector<std::pair<std::string, std::optional<MediaItem>>> entries() const;

 private:
  PlaybackNotifier& n_;
};

class MutableMissingContent {
 public:
  explicit MutableMissingContent(PlaybackNotifier& n) : n_(n) {}
  bool operator[](const std::string& displayId) const;  // false when absent
  void set(const std::string& displayId, bool missing);
  void remove(const std::string& displayId);
  void clear();
  std::shared_ptr<const DisplayFlagMap> toMap() const;
  std::vector<bool> values() const;

 private:
  PlaybackNotifier& n_;
};

class MutableAudioEnabled {
 public:
  explicit MutableAudioEnabled(PlaybackNotifier& n) : n_(n) {}
  bool operator[](const std::string& displayId) const;  // false when absent
  void set(const std::string& displayId, bool enabled);
  void clear();
  std::shared_ptr<const DisplayFlagMap> toMap() const;

 private:
  PlaybackNotifier& n_;
};

class PlaybackNotifier : public qv::Notifier<PlaybackState> {
 public:
  // Reads the display mode from the device preferences. The duration cache is the process's
  // one unless a test hands in its own.
  PlaybackNotifier(DisplayService& displays, PreferencesService& prefs, MediaDurationCache& durations);
  PlaybackNotifier(DisplayService& displays, PreferencesService& prefs);
  ~PlaybackNotifier() override;
  // Disposes every preview player.
  void dispose() override;

  // --- State changes (each publishes one new state) ---
  // No item keeps the id listed without content and also drops its missing mark.
  void setContentItem(const std::string& displayId, std::optional<MediaItem> item);
  // true marks the display, false removes the mark (either way it is no longer unplayable).
  void setMissingContent(const std::string& displayId, bool missing);
  // Marks the display missing because its file, though there, cannot be played.
  void setUnplayableContent(const std::string& displayId);
  void setAudioEnabledState(const std::string& displayId, bool enabled);
  void clearContentItems();
  void clearMissingContent();
  void clearAudioEnabled();
  void setPosition(std::chrono::milliseconds position);
  void setIsPlaying(bool playing);
  // Sync groups from the initialised preview players' durations.
  void updateDurations();
  // Sync groups from the media files' durations (cached, else probed one file at a time).
  QCoro::Task<void> updateDurationsFromContent(DisplayContentMap contentItems, DisplayFlagMap missing);
  // Learns, one file after the other, the durations of the videos at `paths` that are there and
  // not known yet, so that updateDurationsFromContent finds them without a probe. A file not there
  // now is left alone: its failed probe would be kept, also once the file is back.
  QCoro::Task<void> learnDurations(std::vector<std::string> paths);

  // --- Preview players (assigned by the main screen) ---
  // Independent display mode: one player per display.
  PreviewPlayerMap videoControllers;
  // Mirrored and spanned display modes: one player for all displays.
  PreviewPlayerPtr sharedVideoController;

  PreviewPlayerPtr getControllerForDisplay(const std::string& displayId) const;
  PreviewPlayerMap getVideoControllersMap() const;
  std::vector<PreviewPlayerPtr> getActiveControllers() const;
  // Starts disposing every player (not awaited) and forgets them.
  void disposeControllers();

  // The editor's and live output's display mode; not published, changing it notifies nobody.
  DisplayMode displayMode() const { return displayMode_; }
  void setDisplayMode(DisplayMode mode) { displayMode_ = mode; }

  // --- Map views (a new view on each call) ---
  MutableContentItems contentItemsInternal() { return MutableContentItems(*this); }
  MutableMissingContent missingContentInternal() { return MutableMissingContent(*this); }
  MutableAudioEnabled audioEnabledMapInternal() { return MutableAudioEnabled(*this); }

 private:
  void publishGroups(const std::vector<DurationRecord>& records);

  DisplayService& displayService_;
  MediaDurationCache& durations_;
  DisplayMode displayMode_ = DisplayMode::independent;
  // Expires with the notifier, so a duration update still awaiting probes can tell.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace quorvel
