// The settings store: one process-wide key-value store with typed values.
//
// How to use it from other areas
// ------------------------------
// - Reach it as `PreferencesService::instance()`. Read settings through the three views, made
//   anew on each use: `prefs.local()`, `prefs.device()`, `prefs.cloud()` (see
//   local_preferences.h, device_preferences.h, cloud_preferences.h). Key names are the
//   constants in `quorvel::prefkeys` below.
// - Writes are asynchronous. A setter changes the value in memory and returns at once: true
//   when the store took it, false when it was dropped (store not open, e.g. in a secondary
//   window, or a value the file cannot hold). A writer thread (preferences_writer.h) then writes
//   the whole store (preferences_file_format.h) to a temporary file, fdatasyncs it and renames it
//   over the store; every change made while it writes goes into its next write, so a burst of
//   setters costs one or two writes. Reads see the new value at once.
// - To know that a value is on disk, await `written()` (or pass a callback to `whenWritten`):
//   it completes once every change made before the call is on disk, answering false when that
//   write failed. "Await the setter" in a behaviour means: call it, then await `written()` where
//   the outcome matters. `flush()` blocks until everything is on disk; the store flushes itself
//   when the application quits and when the process exits.
// - Typed readers (`getString`, `getInt`, `getDouble`, `getBool`) never throw. A key that holds
//   a value of another kind (a hand-edited store) reads as absent, with one log line per key and
//   the key named in `takeOperatorNotice()`; `getDouble` takes an integer as the same number.
//   Absent keys and keys that hold the empty value answer std::nullopt (or the default for
//   `getBool`).
// - Integers are int64 in the store; doubles stay doubles (12.0 stays a double, 12 an integer).
//   `setRaw` accepts null, bool, either integer width (kept as int64), double, string, and
//   lists / string-keyed maps of those; bytes are refused.
// - `setDemoMode(true)` (the display service's demo switch) sends the 13 per-display keys
//   (`isDemoNamespaceKey`) to "fake_<key>"; every other key is untouched.
// - Before `initialize()` (and in a secondary window, which never calls it) every read answers
//   none / its default and every write is dropped.
// - To follow a setting as it changes, subscribe to `changeStream`: it names each key whose
//   value was set or removed, after the call that did it (an empty key: every value went).
// - Several writes that belong together: `{ auto batch = prefs.batch(); ...sets...; }` reach
//   the file together, after the batch ends.
// - Tests: `PreferencesService::resetForTests()` finishes the pending writes, closes the store
//   and clears demo mode and the kept warnings; point `qv::paths` at a fresh folder and call
//   `initialize()` again.
#pragma once

#include <QtCore/QString>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>

#include "app/core/migrations/migration.h"
#include "app/core/preferences/preferences_writer.h"
#include "engine/broadcast.h"
#include "engine/value.h"

namespace quorvel {

class LocalPreferences;
class DevicePreferences;
class CloudPreferences;

namespace prefkeys {
// LocalPreferences
inline constexpr const char* kWindowX = "window_x";
inline constexpr const char* kWindowY = "window_y";
inline constexpr const char* kWindowWidth = "window_width";
inline constexpr const char* kWindowHeight = "window_height";
inline constexpr const char* kWindowMaximized = "window_maximized";
inline constexpr const char* kShowGlobalCanvasPreview = "show_global_canvas_preview";
inline constexpr const char* kSchedulePanelVisible = "schedule_panel_visible";
inline constexpr const char* kLogPanelVisible = "log_panel_visible";
inline constexpr const char* kTranscodePanelVisible = "transcode_panel_visible";
inline constexpr const char* kHasSeenWelcome = "has_seen_welcome";
inline constexpr const char* kLastRunVersion = "last_run_version";
inline constexpr const char* kLocale = "locale";
inline constexpr const char* kLaunchAtLogin = "launch_at_login";
inline constexpr const char* kAutoGoLive = "auto_go_live";
inline constexpr const char* kLoopingMode = "looping_mode";
inline constexpr const char* kVideoPlayerBackend = "video_player_backend";
inline constexpr const char* kVideoDecoder = "video_decoder";
inline constexpr const char* kVerboseLogging = "verbose_logging";
inline constexpr const char* kMidiEnabled = "midi_enabled";
inline constexpr const char* kMidiDeviceId = "midi_device_id";
inline constexpr const char* kMidiDeviceName = "midi_device_name";
inline constexpr const char* kMidiLedFeedback = "midi_led_feedback";
inline constexpr const char* kSelectedScheduleDayType = "selected_schedule_day_type";
inline constexpr const char* kSelectedScheduleSceneId = "selected_schedule_scene_id";
inline constexpr const char* kSelectedIntervalSceneId = "selected_interval_scene_id";
inline constexpr const char* kTranscodePresetName = "transcode_preset_name";
inline constexpr const char* kTranscodeOutputFolder = "transcode_output_folder";
inline constexpr const char* kTranscodeJobQueue = "transcode_job_queue";
inline constexpr const char* kBugReportEmail = "bug_report_email";
// DevicePreferences
inline constexpr const char* kDisplayMode = "display_mode";
inline constexpr const char* kCanvasExtensionLeft = "canvas_extension_left";
inline constexpr const char* kCanvasExtensionTop = "canvas_extension_top";
inline constexpr const char* kCanvasExtensionRight = "canvas_extension_right";
inline constexpr const char* kCanvasExtensionBottom = "canvas_extension_bottom";
inline constexpr const char* kAudioEnabledGlobal = "audio_enabled_global";
inline constexpr const char* kAudioEnabledPerDisplay = "audio_enabled_per_display";
inline constexpr const char* kNetworkSyncMode = "network_sync_mode";
inline constexpr const char* kLastServerUuid = "last_server_uuid";
inline constexpr const char* kLastServerName = "last_server_name";
inline constexpr const char* kLastServerIp = "last_server_ip";
inline constexpr const char* kLastVideoPaths = "last_video_paths";
// CloudPreferences
inline constexpr const char* kSyncToleranceMode = "sync_tolerance_mode";
inline constexpr const char* kSyncAggressiveness = "sync_aggressiveness";
inline constexpr const char* kLocalSyncToleranceMs = "local_sync_tolerance_ms";
inline constexpr const char* kNetworkSyncToleranceMs = "network_sync_tolerance_ms";
inline constexpr const char* kLiveFadeTransitions = "live_fade_transitions";
// Used directly through PreferencesService
inline constexpr const char* kInstanceUuid = "instance_uuid";
inline constexpr const char* kComputerName = "computer_name";
inline constexpr const char* kPrefsSchemaVersion = "prefs_schema_version";
inline constexpr const char* kScheduleData = "schedule_data";
inline constexpr const char* kPathPrefix = "path_";  // + bookmark name
inline constexpr const char* kLastUpdateCheckTime = "last_update_check_time";
inline constexpr const char* kLastUpdatePromptShownTime = "last_update_prompt_shown_time";
// Demo-mode twins of the per-display keys are stored as kDemoPrefix + key.
inline constexpr const char* kDemoPrefix = "fake_";
inline constexpr const char* kBackupV0Suffix = ".backup_v0";
}  // namespace prefkeys

// What the operator is told about the store (the main screen words it in the operator's language).
struct StoreNotice {
  enum class Problem {
    none,       // the store was read; only wrong-kind keys to tell
    keptAside,  // the unreadable store was moved to `path`; default settings, saved from now on
    notSaved,   // `path` (the store's folder, or the unreadable store that could not be moved) cannot
                // be used: default settings, kept in memory for this run
  };
  Problem problem = Problem::none;
  std::string path;
  // The store file, and the keys in it found holding a value of the wrong kind (used as unset).
  std::string storePath;
  std::vector<std::string> wrongKindKeys;
  // The same in English, for the logs.
  std::string text;
  // A copy of the show that the last run, ended by a signal or the session's end while the show
  // could not be saved, kept in the state folder (empty when there is none to tell).
  std::string keptCopyPath;
};

class PreferencesService {
 public:
  // The current schema version of the store (see runMigrations).
  static constexpr int64_t kSchemaVersion = 1;
  // The store's file name inside the per-user application-support folder.
  static constexpr const char* kStoreFileName = "quorvel_preferences.json";
  // In qv::paths::stateDir(): the note naming the copy of the show a forced quit kept (the copy
  // itself is kStoreFileName + ".unsaved-<date>-<time>" beside it), read and removed at the next
  // start.
  static constexpr const char* kKeptCopyNoteName = "quorvel.unsaved_show";

  static PreferencesService& instance();
  // Finishes the pending writes, closes the store and resets demo mode and the kept warnings.
  static void resetForTests();

  // Opens the store in qv::paths::dataDir() (created when missing). Does nothing when a store is
  // already open. A store file that cannot be read is moved aside (kept, never deleted) and the
  // program continues with defaults; when the folder cannot be used at all, the store lives in
  // memory for this run. A temporary file that a write killed half-way left behind is removed
  // (unless another process is writing the store right now). A copy of the show that the last
  // run's forced quit kept is told in takeOpenProblem() and takeOperatorNotice(). Answers true
  // when the store is backed by its file.
  bool initialize();
  bool isOpen() const { return open_; }
  // The full path of the store file (valid after initialize()).
  QString storePath() const { return path_; }
  // When initialize() had to move an unreadable store aside, or found the copy a forced quit
  // kept: a one-line account of it (the file log writes it once it is open). Cleared by the call.
  std::optional<std::string> takeOpenProblem();
  // What the operator is told about the store, once: an unreadable store kept aside (naming the
  // kept file) or a store that cannot be used this run, the copy of the show the last run's
  // forced quit kept, and the keys found holding a value of the wrong kind since the last call.
  // None when there is nothing to tell.
  std::optional<StoreNotice> takeOperatorNotice();

  // Demo namespace switch (owned by the display service).
  bool demoMode() const { return demoMode_; }
  void setDemoMode(bool on) { demoMode_ = on; }
  static bool isDemoNamespaceKey(const std::string& key);
  // The key actually stored for `key` under the current demo mode.
  std::string effectiveKey(const std::string& key) const;

  // Typed readers: a value of another kind reads as absent (see the notes at the top).
  std::optional<std::string> getString(const std::string& key) const;
  std::optional<int64_t> getInt(const std::string& key) const;
  std::optional<double> getDouble(const std::string& key) const;
  bool getBool(const std::string& key, bool defaultValue = false) const;
  // Any kind; std::nullopt when absent. A key holding the empty value answers a null Value.
  std::optional<qv::Value> getRaw(const std::string& key) const;
  bool containsKey(const std::string& key) const;

  bool setString(const std::string& key, std::string value);
  bool setInt(const std::string& key, int64_t value);
  bool setDouble(const std::string& key, double value);
  bool setBool(const std::string& key, bool value);
  bool setRaw(const std::string& key, const qv::Value& value);
  bool remove(const std::string& key);
  // Deletes every key: both namespaces and the schema version. Demo mode is unchanged.
  bool resetAll();
  // Each key set or removed through this store (the name as given, before the demo prefix), or
  // an empty key after resetAll; delivered after the changing call returned, in order.
  [[nodiscard]] qv::Subscription changeStream(std::function<void(const std::string& key)> fn);

  LocalPreferences local();
  DevicePreferences device();
  CloudPreferences cloud();

  // Brings the store to kSchemaVersion (the canvas margins from logical to physical pixels).
  // Throws std::logic_error before initialize() and MigrationException when the chain fails;
  // nothing is written then. Migrated values and the new version go to disk in one write.
  void runMigrations(double scaleFactor);
  // The warnings of the last runMigrations, handed out once.
  std::vector<MigrationWarning> consumeMigrationWarnings();

  // Completes once every change made before the call is on disk: true, or false when that
  // write failed (the values stay in memory and go into the next write). Answers at once when
  // nothing is waiting to be written, and false when the store is not open or not backed by its
  // file.
  QCoro::Task<bool> written();
  // The same with a callback, called on this thread (at once when nothing is waiting).
  void whenWritten(std::function<void(bool ok)> done);
  // The same with the errno of the failed write (0 when written, kNotBackedByFile when there is
  // no file to write).
  void whenWrittenWithError(std::function<void(int error)> done);
  // Completes as written() does: none when the changes are on disk, else why they are not, in
  // words an operator reads after "could not be saved: " ("no space left on the device").
  QCoro::Task<std::optional<std::string>> writeFailure();
  // Completes as written() does: 0 when the changes are on disk, else the errno of the failed
  // write (kNotBackedByFile when there is no file to write).
  QCoro::Task<int> writeError();
  // The error a change that can never reach the file is completed with.
  static constexpr int kNotBackedByFile = PreferencesWriter::kNotBackedByFile;
  // The words for an errno value of a failed write (or kNotBackedByFile, kWritingStopped).
  static std::string writeErrorText(int error);
  // Whether the store is written to its file (false before initialize(), when the store had
  // to run in memory for this run and once it stopped writing).
  bool isFileBacked() const { return open_ && fileBacked_ && !stopped_; }
  // Blocks until every change made so far is on disk (writing again after a failed write);
  // answers whether it is. Not inside a batch.
  bool flush();
  // What the end of the process does when the operator did not close the window (a signal, the
  // session's end: the application quits, or the process exits): flushes, and when the show is
  // still not on disk (the last write failed, the store is not written to its file this run, or
  // another instance writes it) keeps a copy of everything memory holds, in the store's own
  // format, in qv::paths::stateDir() with a note naming it, so that nothing is lost without a
  // word: the log says where it went (or why no copy could be kept), and the next start tells
  // the operator. Hooked to the application's quit and the process's exit by initialize(); the
  // operator's own close asks instead and ends the process without it. Runs once per opened
  // store; answers the copy's path when one was kept.
  std::optional<QString> flushOrKeepCopy();

  // Why what memory holds may not be on disk: 0 when the last write reached it (or none was
  // needed yet), else the errno of the last failed write, kNotBackedByFile while the store runs in
  // memory for this run, or kWritingStopped once another instance writes this store. 0 before
  // initialize(). Follows the writes' outcomes as they are reported on this thread.
  int saveError() const;
  // Each change of saveError(), after the write (or the stop) that changed it.
  [[nodiscard]] qv::Subscription saveErrorStream(std::function<void(int error)> fn);
  // Writes what memory holds once more when the last write failed or the store's file is gone
  // since it was written (a clean-up removed it, or put a folder or anything else that is no file
  // in its place), so that a crash before the next change still finds the show on disk; nothing
  // otherwise. Does not wait; answers whether it asked for a write.
  bool writeAgainIfNeeded();
  // The same, then completes with the outcome of that write, or of the one already under way
  // (0 when none was needed; kNotBackedByFile when the store is not written at all).
  QCoro::Task<int> writeAgain();
  // Writes everything memory holds, whatever the last write did, and completes with the outcome
  // (0 once it is on disk; saveError() at once when the store is not written to its file). What
  // a close awaits before the program ends: a store file replaced by something no write can
  // replace (a folder) is found only by writing.
  QCoro::Task<int> writeAll();
  // Another instance writes this store now (it holds the data folder's lock): this run does not
  // write the file again, at its exit neither, so that it cannot replace that instance's show.
  // The values stay in memory; saveError() answers kWritingStopped until resumeWriting().
  void stopWriting();
  // That instance has quit and this run holds the data folder's lock again: writes everything
  // memory holds, and from now on as before. saveError() answers kWritingStopped until the outcome
  // of that first write is known, then that outcome (0 once the show is on disk).
  void resumeWriting();
  bool writingStopped() const { return open_ && stopped_; }
  static constexpr int kWritingStopped = -2;

  // Groups writes: the values of a batch are written together, when the last open batch ends.
  class Batch {
   public:
    explicit Batch(PreferencesService& s) : s_(&s) { s_->beginBatch(); }
    Batch(Batch&& o) noexcept : s_(std::exchange(o.s_, nullptr)) {}
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;
    Batch& operator=(Batch&&) = delete;
    ~Batch();

   private:
    PreferencesService* s_;
  };
  [[nodiscard]] Batch batch() { return Batch(*this); }
  // Whether the last finished write of the store file succeeded.
  bool lastWriteOk() const;
  // How many writes of the store file have finished since it was opened (diagnostics).
  uint64_t completedWrites() const;

  // A snapshot of every stored key (literal names) for diagnostics and tests.
  std::map<std::string, qv::Value> snapshot() const;
  // Puts back the keys of a snapshot (literal names, whatever demo mode says) that are absent now,
  // as one change: undoes a resetAll() that could not be written, keeping what was set since.
  bool restoreAbsent(const std::map<std::string, qv::Value>& values);

 private:
  PreferencesService() = default;
  const qv::Value* findStored(const std::string& key) const;
  const qv::Value* findOfKind(const std::string& key, bool (*accepts)(const qv::Value&), const char* expected) const;
  bool store(const std::string& key, qv::Value value);
  void announceChange(const std::string& key);
  void beginBatch();
  void endBatch();
  void startWriter();
  // initialize() without the hooks and the kept copy's note.
  bool openStore();
  void hookTheEnd();

  // GUI thread only.
  bool open_ = false;
  bool fileBacked_ = false;
  bool demoMode_ = false;
  QString path_;
  QString stateDir_;  // where a forced quit keeps a copy of what it cannot save
  std::vector<MigrationWarning> migrationWarnings_;
  std::optional<std::string> openProblem_;
  StoreNotice openNotice_;  // the open problem, kept for the operator's notice
  // Keys read with a value of the wrong kind: each logged once, named in the next notice.
  mutable std::set<std::string> wrongKindKeys_;
  mutable std::vector<std::string> wrongKindNotice_;
  qv::Broadcast<std::string> changes_;
  qv::Broadcast<int> saveErrors_;
  int lastOutcome_ = 0;  // of the last write reported on this thread
  bool stopped_ = false;
  int dirFd_ = -1;
  bool endHooked_ = false;
  bool endHandled_ = false;  // flushOrKeepCopy() has run for this store

  // Read here without a lock (only this thread changes them); changed only through writer_,
  // whose thread copies them under its lock.
  StoredValues values_;
  PreferencesWriter writer_{values_};
};

}  // namespace quorvel
