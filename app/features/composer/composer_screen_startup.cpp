// The main window's start-up sequence and the restore operations it calls. Each step is run on
// its own: a step that fails is logged and the rest of start-up goes on (one unplayable file in
// the last scene must not leave the window without its menus, its timers or its update checks).
#include <QtCore/QFileInfo>
#include <QtCore/QStringList>
#include <algorithm>
#include <exception>
#include <set>

#include "app/core/constants/product_links.h"
#include "app/core/preferences/device_preferences.h"
#include "app/core/preferences/local_preferences.h"
#include "app/core/preferences/preferences_service.h"
#include "app/core/services/configuration_service.h"
#include "app/core/services/display_service.h"
#include "app/core/services/file_identity_interfaces.h"
#include "app/core/services/file_log_service.h"
#include "app/core/services/file_resolution_service.h"
#include "app/core/services/multi_window_service.h"
#include "app/core/services/native_window_channel.h"
#include "app/core/services/schedule_configuration_environment.h"
#include "app/core/services/schedule_service.h"
#include "app/core/services/sync_log_service.h"
#include "app/core/utils/error_text.h"
#include "app/core/utils/platform_utils.h"
#include "app/core/widgets/display_text.h"
#include "app/features/composer/composer_screen_state.h"
#include "app/features/midi/application/midi_runtime_controller.h"
#include "app/l10n/app_localizations.h"
#include "app/l10n/write_error_reason.h"
#include "app/providers/live_show/live_display_notifier.h"
#include "app/providers/live_show/live_show_director.h"
#include "app/providers/playback/playback_notifier.h"
#include "app/providers/schedule/schedule_notifier.h"
#include "app/providers/sync_stability/sync_stability_notifier.h"
#include "engine/log.h"
#include "engine/one_shot.h"

namespace quorvel {

namespace {

// The notices about stored data that could not be read, in the operator's language. Each names
// where what could not be used was kept, so nothing of the operator's work seems lost.
QString scheduleNoticeText(const ScheduleLoadProblem& problem, const QString& storeFile, const AppLocalizations& l10n) {
  QStringList parts;
  if (problem.kind == ScheduleLoadProblem::Kind::unreadable) {
    parts << l10n.dialog_scheduleUnreadable();
  } else {
    QStringList names;
    for (const std::string& name : problem.sceneNames) names << isolated("\"" + QString::fromStdString(name) + "\"");
    parts << l10n.dialog_scheduleScenesSetAside(names.join(l10n.label_listSeparator()));
  }
  if (problem.keptUnder)
    parts << l10n.dialog_scheduleKeptIn(leftToRight(storeFile), isolated(QString::fromStdString(*problem.keptUnder)));
  return parts.join("\n\n");
}

QString settingsNoticeText(const StoreNotice& notice, const AppLocalizations& l10n) {
  QStringList parts;
  const QString path = leftToRight(QString::fromStdString(notice.path));
  switch (notice.problem) {
    case StoreNotice::Problem::keptAside: parts << l10n.dialog_settingsKeptAside(path); break;
    case StoreNotice::Problem::notSaved: parts << l10n.dialog_settingsNotSaved(path); break;
    case StoreNotice::Problem::none: break;
  }
  if (!notice.keptCopyPath.empty())
    parts << l10n.dialog_unsavedShowKept(leftToRight(QString::fromStdString(notice.keptCopyPath)));
  if (!notice.wrongKindKeys.empty()) {
    QStringList keys;
    for (const std::string& key : notice.wrongKindKeys) keys << leftToRight(QString::fromStdString(key));
    parts << l10n.dialog_settingsWrongKind(leftToRight(QString::fromStdString(notice.storePath)),
                                           keys.join(l10n.label_listSeparator()));
  }
  return parts.join("\n\n");
}

}  // namespace

QCoro::Task<void> ComposerScreenState::runStartupStep(const char* name, std::function<QCoro::Task<void>()> step) {
  if (!attached_) co_return;
  std::weak_ptr<bool> alive = alive_;
  qv::Log::verbose("STARTUP", std::string("Main window start-up step: ") + name);
  std::exception_ptr failure;
  try {
    co_await step();
  } catch (...) {
    failure = std::current_exception();
  }
  if (!alive.lock()) co_return;
  if (failure) {
    qv::Log::error("STARTUP", std::string("Main window start-up step failed: ") + name,
                   {{"error", errorText(failure)}});
    qv::Log::console(
        QString("Quorvel: start-up step '%1' failed: %2").arg(name, QString::fromStdString(errorText(failure))));
  }
}

QCoro::Task<void> ComposerScreenState::_initializeMainWindow() {
  std::weak_ptr<bool> alive = alive_;

  // 1. The window's own close only raises the close event from now on.
  auto windowEvents = [this]() -> QCoro::Task<void> {
    windowEvents_ = p_.window.onEvent([this](MainWindowEvent e) { onWindowEvent(e); });
    p_.window.setPreventClose(true);
    qv::Log::info("WINDOW", "Close prevention set and window close handler registered");
    co_return;
  };
  co_await runStartupStep("close prevention", windowEvents);
  if (!alive.lock()) co_return;

  // 2. The host's close request, session lock and unlock reach the screen.
  auto channel = [this]() -> QCoro::Task<void> {
    s_.nativeWindow.setScreenHandler([this](const std::string& method) { handleNativeWindowCall(method); });
    qv::Log::info("WINDOW", "Native window channel registered for fast close");
    co_return;
  };
  co_await runStartupStep("native window channel", channel);

  // 3. Whether the session is locked (only logged).
  auto sessionLock = [this]() -> QCoro::Task<void> {
    std::string failure;
    try {
      qv::MethodResponse r = co_await s_.nativeWindow.call("isSessionLocked");
      if (r.kind == qv::MethodResponse::Kind::Error) {
        failure = r.error.code + ": " + r.error.message;
      } else {
        const bool locked = r.ok() && r.value.isBool() && r.value.asBool();
        qv::Log::info("SESSION", std::string("Initial session lock state: ") + (locked ? "true" : "false"));
      }
    } catch (const std::exception& e) {
      failure = e.what();
    }
    if (!failure.empty()) qv::Log::error("SESSION", "Failed to query session lock state: " + failure);
  };
  co_await runStartupStep("session lock query", sessionLock);
  if (!alive.lock()) co_return;

  // 4. The displays, and a rebuild on every change of them.
  auto displays = [this]() -> QCoro::Task<void> {
    co_await s_.displays.initialize();
    if (displaysListener_ < 0) displaysListener_ = s_.displays.addListener([this]() { _onDisplaysChanged(); });
  };
  co_await runStartupStep("displays", displays);
  if (!alive.lock()) co_return;

  // 5. The panels as they were stored (one per side; the stored flags stay as they are).
  auto panels = [this]() -> QCoro::Task<void> {
    const LocalPreferences local(s_.prefs);
    panels_ = PanelSet::fromFlags([&local](Panel panel) { return local.panelVisible(panel); });
    rebuild();
    co_return;
  };
  co_await runStartupStep("panels", panels);

  // 6. Display-mode changes reach the playback notifier and the view.
  auto modeListener = [this]() -> QCoro::Task<void> {
    displayModeListener_ = s_.multiWindow.addDisplayModeListener([this](DisplayMode mode) {
      s_.playback.setDisplayMode(mode);
      displayMode_ = mode;
      rebuild();
    });
    co_return;
  };
  co_await runStartupStep("display mode listener", modeListener);

  // 7. The window events that other windows send.
  auto otherWindows = [this]() -> QCoro::Task<void> {
    subscriptions_.push_back(s_.multiWindow.subscribe([this](const WindowEvent& e) {
      if (std::holds_alternative<ExitLiveEvent>(e)) {
        if (!liveDisplayState().isLive || !attached_) return;
        if (_isScheduledLiveMode() || _isIntervalLiveMode()) {
          spawn(_stopLiveWithSchedule(), "stop live (exit event)");
        } else {
          spawn(_stopLive(), "stop live (exit event)");
        }
      }
    }));
    subscriptions_.push_back(s_.multiWindow.subscribe([this](const WindowEvent& e) {
      const auto* looped = std::get_if<VideoLoopedEvent>(&e);
      if (looped && attached_) s_.liveShow.videoLooped(looped->displayId);
    }));
    subscriptions_.push_back(s_.multiWindow.subscribe([this](const WindowEvent& e) {
      if (!std::holds_alternative<ToggleHudEvent>(e) || !attached_) return;
      qv::Log::console("Quorvel: HUD toggle request received");
      spawn(_toggleHudWindow(), "heads-up toggle (window event)");
    }));
    subscriptions_.push_back(s_.multiWindow.subscribe([this](const WindowEvent& e) {
      const auto* drift = std::get_if<LocalDriftEvent>(&e);
      if (drift && attached_) s_.syncStability.recordLocalDrift(drift->driftMs);
    }));
    co_return;
  };
  co_await runStartupStep("window events of other windows", otherWindows);

  // 8.–10. Display mode, canvas extension and the global canvas preview as stored.
  auto canvas = [this]() -> QCoro::Task<void> {
    displayMode_ = s_.multiWindow.displayMode();
    s_.playback.setDisplayMode(displayMode_);
    const DevicePreferences device(s_.prefs);
    canvasExtension_ = device.canvasExtension<GlobalCanvasExtension>();
    showGlobalCanvasPreview_ = LocalPreferences(s_.prefs).showGlobalCanvasPreview() && canvasExtensionSet() &&
                               displayMode_ == DisplayMode::spanned;
    rebuild();
    co_return;
  };
  co_await runStartupStep("display mode and canvas", canvas);

  // 11. The schedule, and the operator's notice when the stored one could not be read: it stays
  // until the operator closes it (an empty program must not look like a lost show).
  auto schedule = [this]() -> QCoro::Task<void> {
    co_await s_.schedule.initialize();
    if (auto problem = s_.schedule.takeLoadProblem()) {
      s_.syncLog.error(problem->message);
      const AppLocalizations& l10n = p_.catalogue();
      trackStartupNotice(openStartupNotice(),
                         p_.dialogs.showNotice(l10n.dialog_savedScheduleTitle(),
                                               scheduleNoticeText(*problem, s_.prefs.storePath(), l10n)),
                         "saved schedule notice");
    }
  };
  co_await runStartupStep("schedule", schedule);
  if (!alive.lock()) co_return;

  // 12. The schedule service's streams.
  auto scheduleStreams = [this]() -> QCoro::Task<void> {
    // The scenes a live run moves to are the live show director's; the screen follows the editor.
    subscriptions_.push_back(s_.schedule.scheduleChangedStream([this](const CombinedSchedule& schedule) {
      if (attached_) _onScheduleChanged(schedule);
    }));
    // An edit that could not be saved was undone, whichever screen made it: the operator reads why.
    subscriptions_.push_back(s_.schedule.saveFailureStream([this](const ScheduleSaveFailedEvent& failed) {
      if (!attached_) return;
      s_.syncLog.error(failed.message);
      // The screen that made the edit may have said it already, with more of its own context
      // ("Import failed: ...").
      const AppLocalizations& l10n = p_.catalogue();
      const QString text = l10n.status_scheduleNotSaved(saveErrorReason(failed.error, l10n));
      if (statusMessage_ && statusMessage_->text.contains(text)) return;
      _showStatusMessage(text, kWeightyStatusMessageMs, StatusMessageType::error);
    }));
    // Whether the show is saved at all (the store's writes fail, or it runs in memory, or
    // another instance took the data folder over): told until a write succeeds.
    subscriptions_.push_back(s_.prefs.saveErrorStream([this](int error) {
      if (attached_) _onSaveErrorChanged(error);
    }));
    if (const int error = s_.prefs.saveError(); error == PreferencesService::kWritingStopped)
      _onSaveErrorChanged(error);
    co_return;
  };
  co_await runStartupStep("schedule streams", scheduleStreams);

  // 13.–15. MIDI, the position timer and the menu.
  auto midi = [this]() -> QCoro::Task<void> {
    midiRuntimeController_->start();
    co_return;
  };
  co_await runStartupStep("MIDI start", midi);
  auto position = [this]() -> QCoro::Task<void> {
    _startPositionUpdates();
    co_return;
  };
  co_await runStartupStep("position updates", position);
  auto menus = [this]() -> QCoro::Task<void> {
    _subscribeToMenuActions();
    co_return;
  };
  co_await runStartupStep("menu actions", menus);

  // 16.–18. Missing files, the last scene, the network sync role.
  auto missing = [this]() { return _checkForMissingFilesOnStartup(); };
  co_await runStartupStep("missing files", missing);
  if (!alive.lock()) co_return;
  // The window draws itself first and is ready from then on: the scene's preview players open
  // after its first frame, while the operator can already use it.
  auto lastScene = [this]() -> QCoro::Task<void> {
    std::weak_ptr<bool> alive = alive_;
    qv::OneShot<> drawn;
    if (afterNextFrame_) {
      afterNextFrame([drawn]() mutable { drawn.complete(); });
    } else {
      drawn.complete();
    }
    co_await drawn;
    if (!alive.lock()) co_return;
    if (!windowReady_.isCompleted()) windowReady_.complete();
    co_await _restoreLastSelectedScene();
  };
  co_await runStartupStep("last selected scene", lastScene);
  if (!alive.lock()) co_return;
  auto syncRole = [this]() { return _restoreNetworkSyncState(); };
  co_await runStartupStep("network sync role", syncRole);
  if (!alive.lock()) co_return;

  // 19.–20. MIDI live state, mappings and the saved device.
  auto midiState = [this]() -> QCoro::Task<void> {
    _syncMidiLiveState();
    midiRuntimeController_->onMappingsChanged(s_.schedule.combinedSchedule().intervalSchedule.scenes);
    co_return;
  };
  co_await runStartupStep("MIDI mappings", midiState);
  auto midiDevice = [this]() { return _initializeMidi(); };
  co_await runStartupStep("MIDI device", midiDevice);
  if (!alive.lock()) co_return;

  // What the settings store has to tell the operator, once the start-up has read its settings:
  // an unreadable store kept aside (naming the kept file) or not usable this run, the copy of the
  // show the last run's forced quit kept, settings of the wrong kind used as unset. It stays until
  // the operator closes it.
  auto settingsNotice = [this]() -> QCoro::Task<void> {
    if (auto notice = s_.prefs.takeOperatorNotice()) {
      s_.syncLog.warning(notice->text);
      const AppLocalizations& l10n = p_.catalogue();
      // A copy of the show that the last run could not save, and nothing else: it is the show.
      const bool onlyTheShow = notice->problem == StoreNotice::Problem::none && notice->wrongKindKeys.empty();
      const QString title = onlyTheShow ? l10n.dialog_showNotSavedTitle() : l10n.dialog_savedSettingsTitle();
      trackStartupNotice(openStartupNotice(), p_.dialogs.showNotice(title, settingsNoticeText(*notice, l10n)),
                         "saved settings notice");
    }
    co_return;
  };
  co_await runStartupStep("settings notice", settingsNotice);

  // 21.–22. After the next frame: the improper shut-down report, then the welcome page. The
  // report asks for a crash report; it says nothing about the show, so it does not hold the
  // automatic Go Live: a machine that restarts unattended after a power cut goes back on air (the
  // report waits behind the outputs until the show stops).
  if (wasImproperShutdown_) {
    afterNextFrame([this, alive]() {
      if (!alive.lock() || !attached_) return;
      trackStartupNotice(qv::OneShot<>(),
                         p_.dialogs.showBugReport(true, QStringLiteral("Quorvel did not shut down properly.")),
                         "improper shut-down report");
    });
  }
  afterNextFrame([this, alive]() {
    if (alive.lock() && attached_) spawn(_welcomeStep(), "welcome page");
  });

  // 23. The automatic Go Live countdown runs on by itself, once the notices about the show above
  // (the saved schedule, the settings, missing files) are answered.
  spawn(_checkAutoGoLive(), "auto Go Live");

  // 24.–25. The update checks.
  scheduleUpdateChecks();
  if (!windowReady_.isCompleted()) windowReady_.complete();
  startupComplete_.complete();
}

qv::OneShot<> ComposerScreenState::openStartupNotice() {
  qv::OneShot<> answered;
  startupNotices_.push_back(answered);
  return answered;
}

void ComposerScreenState::trackStartupNotice(qv::OneShot<> answered, QCoro::Task<void>&& shown, const char* what) {
  // Touches nothing of the screen: the notice may outlive it.
  spawn(
      [](QCoro::Task<void> notice, qv::OneShot<> done) -> QCoro::Task<void> {
        std::exception_ptr failure;
        try {
          co_await std::move(notice);
        } catch (...) {
          failure = std::current_exception();
        }
        // A notice that broke is no longer in the way either.
        done.complete();
        if (failure) std::rethrow_exception(failure);
      }(std::move(shown), std::move(answered)),
      what);
}

QCoro::Task<void> ComposerScreenState::startupNoticesAnswered() {
  std::weak_ptr<bool> alive = alive_;
  // By index: a notice may be added while an earlier one is awaited.
  for (size_t i = 0; alive.lock() && i < startupNotices_.size(); ++i) {
    qv::OneShot<> answered = startupNotices_[i];
    co_await answered;
  }
}

void ComposerScreenState::scheduleUpdateChecks() {
  std::weak_ptr<bool> alive = alive_;
  firstUpdateCheck_ = s_.clock.singleShot(kFirstUpdateCheckDelayMs, [this, alive]() {
    if (alive.lock() && attached_) spawn(_checkForUpdates(false, false), "update check (start-up)");
  });
  updateCheckTimer_.cancel();
  const int64_t delay = p_.randomBelow ? p_.randomBelow(kUpdateCheckPeriodMs) : 0;
  updateCheckTimer_ = s_.clock.singleShot(delay, [this, alive]() {
    if (!alive.lock() || !attached_) return;
    spawn(_checkForUpdates(true, false), "update check (first forced)");
    updateCheckTimer_ = s_.clock.periodic(kUpdateCheckPeriodMs, [this, alive]() {
      if (alive.lock() && attached_) spawn(_checkForUpdates(true, false), "update check (periodic)");
    });
  });
}

void ComposerScreenState::_onDisplaysChanged() {
  if (attached_) rebuild();
}

QCoro::Task<void> ComposerScreenState::_welcomeStep() {
  try {
    if (wasImproperShutdown_) co_return;
    LocalPreferences local(s_.prefs);
    const std::string version = p_.appVersion;
    const std::optional<std::string> lastRun = local.lastRunVersion();
    const bool autoGoLiveOff = local.autoGoLiveMode() == AutoGoLiveMode::off;
    const bool firstRun = !lastRun && !local.hasSeenWelcome();
    std::optional<std::string> page;
    if (autoGoLiveOff) {
      if (firstRun) {
        page = "welcome";
      } else if (lastRun != version) {
        page = "updated";
      }
    }
    if (page) {
      std::optional<std::string> instanceId;
      try {
        instanceId = PlatformUtils(s_.prefs).getInstanceUuid();
      } catch (...) {
      }
      p_.dialogs.openUrl(buildOnboardingUri(*page, instanceId));
    }
    if (lastRun != version) local.setLastRunVersion(version);
    if (!local.hasSeenWelcome()) local.setHasSeenWelcome();
  } catch (...) {
    // The welcome step fails silently; the version and the flag are then not stored this run.
  }
  co_return;
}

QCoro::Task<void> ComposerScreenState::_restoreLastSelectedScene() {
  if (s_.schedule.combinedSchedule().activeMode == ScheduleMode::interval) {
    co_await _restoreIntervalScene();
  } else {
    co_await _restoreTimeOfDayScene();
  }
}

QCoro::Task<void> ComposerScreenState::_restoreIntervalScene() {
  const std::vector<IntervalScene> scenes = s_.schedule.combinedSchedule().intervalSchedule.scenes;
  if (scenes.empty()) {
    s_.syncLog.warning("No interval scenes found");
    co_return;
  }
  const std::optional<std::string> storedId = LocalPreferences(s_.prefs).selectedIntervalSceneId();
  IntervalScene scene = scenes.front();
  if (storedId) {
    auto it = std::find_if(scenes.begin(), scenes.end(), [&](const IntervalScene& s) { return s.id == *storedId; });
    if (it != scenes.end()) scene = *it;
  }
  s_.scheduleNotifier.selectIntervalScene(scene);
  std::weak_ptr<bool> alive = alive_;
  co_await _loadIntervalSceneContent(scene);
  if (!alive.lock()) co_return;
  s_.syncLog.info("Restored interval scene: " + scene.name);
}

QCoro::Task<void> ComposerScreenState::_restoreTimeOfDayScene() {
  LocalPreferences local(s_.prefs);
  if (const std::optional<std::string> stored = local.selectedScheduleDayType()) {
    DayType day = DayType::everyDay;
    try {
      day = enumFromName<DayType>(*stored).value_or(DayType::everyDay);
    } catch (...) {
      day = DayType::everyDay;
    }
    s_.scheduleNotifier.selectDayType(day);
  }
  const DayType selected = scheduleState().selectedDayType;
  const std::vector<ScheduleScene> scenes =
      s_.schedule.combinedSchedule().timeOfDaySchedule.getScheduleForDay(selected).scenes;
  if (scenes.empty()) {
    s_.syncLog.warning("No scenes found for day type: " + enumName(selected));
    co_return;
  }
  const std::optional<std::string> storedId = local.selectedScheduleSceneId();
  ScheduleScene scene = scenes.front();
  if (storedId) {
    auto it = std::find_if(scenes.begin(), scenes.end(), [&](const ScheduleScene& s) { return s.id == *storedId; });
    if (it != scenes.end()) scene = *it;
  }
  s_.scheduleNotifier.selectScheduleScene(scene);
  std::weak_ptr<bool> alive = alive_;
  co_await _loadScheduleSceneContent(scene);
  if (!alive.lock()) co_return;
  s_.syncLog.info("Restored schedule scene: " + scene.name);
}

QCoro::Task<void> ComposerScreenState::_restoreNetworkSyncState() {
  const DevicePreferences device(s_.prefs);
  const std::string mode = device.networkSyncMode();
  if (mode == "server") {
    s_.syncLog.info("Restoring server mode from last session");
    co_await _startAsServer();
  } else if (mode == "client" && device.hasLastServerInfo()) {
    s_.syncLog.info("Attempting to reconnect to last server: " + device.lastServerName().value_or(""));
    co_await _startAsClient(true);
  }
}

QCoro::Task<void> ComposerScreenState::_checkForMissingFilesOnStartup() {
  // Hashing and the dialog can outlast the screen: touch it only while it is alive.
  std::weak_ptr<bool> alive = alive_;
  // Every local content file of the whole schedule, once, in schedule order.
  std::vector<UnresolvedFileInfo> files;
  std::set<std::string> seen;
  auto collect = [&](const ContentItems& items) {
    std::vector<std::pair<int, MediaItem>> ordered;
    for (const auto& [index, item] : items)
      if (item) ordered.emplace_back(index, *item);
    std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [index, item] : ordered) {
      if (item.isUrl() || item.path.empty() || !seen.insert(item.path).second) continue;
      UnresolvedFileInfo info;
      info.path = item.path;
      info.filename = QFileInfo(QString::fromStdString(item.path)).fileName().toStdString();
      info.fileSize = item.fileSize;
      info.fileHash = item.fileHash;
      files.push_back(std::move(info));
    }
  };
  const CombinedSchedule schedule = s_.schedule.combinedSchedule();
  for (const auto& [day, daySchedule] : schedule.timeOfDaySchedule.daySchedules)
    for (const ScheduleScene& scene : daySchedule.scenes) collect(scene.contentItems);
  for (const IntervalScene& scene : schedule.intervalSchedule.scenes) collect(scene.contentItems);
  if (files.empty()) co_return;

  const std::vector<UnresolvedFileInfo> missing = co_await s_.fileResolution.findMissingFiles(files);
  if (!alive.lock() || missing.empty()) co_return;
  qv::Log::console(QString("Quorvel: Found %1 missing file(s) on startup").arg(missing.size()));
  if (!attached_) co_return;
  const std::map<std::string, std::string> resolved = co_await _showMissingFilesDialogForStartup(missing);
  if (!alive.lock() || resolved.empty()) co_return;
  ScheduleConfigurationEnvironment environment(s_.schedule, &p_.dialogs);
  DefaultFileIdentityServices identity;
  ConfigurationService configuration(environment, identity);
  co_await configuration.applyResolvedPaths(resolved);
  co_await s_.schedule.reload();
  qv::Log::console(QString("Quorvel: Applied %1 resolved file path(s)").arg(resolved.size()));
}

QCoro::Task<std::map<std::string, std::string>> ComposerScreenState::_showMissingFilesDialogForStartup(
    std::vector<UnresolvedFileInfo> missing) {
  std::weak_ptr<bool> alive = alive_;
  const std::optional<MissingFilesResult> result =
      co_await p_.dialogs.showMissingFiles(MissingFilesContext::startup, std::move(missing), std::nullopt);
  std::map<std::string, std::string> none;
  if (!alive.lock() || !result || result->resolvedPaths.empty()) co_return none;
  if (attached_) showRelocationOutcome(*result);
  std::map<std::string, std::string> paths = result->resolvedPaths;
  co_return paths;
}

}  // namespace quorvel
