// Configuration export and import from the main screen: the operator's side of both directions.
// ConfigurationService reads, checks, migrates, applies and writes the file; the screen runs it
// under the progress dialogs, asks before opening a file from a newer program, brings the editor
// up to date with what was imported, reports the outcome in the status bar and offers to
// relocate the media files the imported show names but this machine lacks.
#include <QtCore/QFileInfo>
#include <algorithm>
#include <exception>

#include "app/core/preferences/device_preferences.h"
#include "app/core/preferences/local_preferences.h"
#include "app/core/preferences/preferences_service.h"
#include "app/core/services/configuration_service.h"
#include "app/core/services/file_identity_interfaces.h"
#include "app/core/services/multi_window_service.h"
#include "app/core/services/schedule_configuration_environment.h"
#include "app/core/services/schedule_service.h"
#include "app/features/composer/composer_screen_state.h"
#include "app/l10n/app_localizations.h"
#include "app/l10n/write_error_reason.h"
#include "app/providers/playback/playback_notifier.h"
#include "app/providers/schedule/schedule_notifier.h"
#include "engine/log.h"

namespace quorvel {

namespace {

// The running program's environment, with the save dialog behind the screen's dialog port (so
// it opens window-modal over the export's progress dialog, and tests answer it from a script)
// and the version the screen was started with.
class ScreenConfigurationEnvironment final : public ScheduleConfigurationEnvironment {
 public:
  ScreenConfigurationEnvironment(ScheduleService& schedule, DialogPort& dialogs, std::string version)
      : ScheduleConfigurationEnvironment(schedule, &dialogs), version_(std::move(version)) {}

  std::string applicationVersion() const override { return version_; }

 private:
  const std::string version_;
};

// A configuration service over the running program and the file services, made for one command.
struct ScreenConfiguration {
  ScreenConfiguration(ScheduleService& schedule, DialogPort& dialogs, std::string version)
      : environment(schedule, dialogs, std::move(version)), service(environment, identity) {}
  // The order of these members matters. They are initialised as declared and destroyed in reverse,
  // and service is built from environment and identity, so both must stand above it. The
  // constructor leaves identity out of its list, which default-constructs it between the two.
  ScreenConfigurationEnvironment environment;
  DefaultFileIdentityServices identity;
  ConfigurationService service;
};

// Free coroutines rather than capturing lambda coroutines: the operation's closure is copied
// around by the dialog port, while these frames own what they use.
QCoro::Task<void> exportInto(ConfigurationService& service, ConfigProgressCallback progress, QString title,
                             std::optional<QString>& path) {
  // The path goes out through a reference into the caller's frame, which therefore has to stay
  // alive until this task ends. If the export throws, the assignment is never reached and path
  // stays empty.
  path = co_await service.exportConfiguration(std::move(progress), std::move(title));
}

QCoro::Task<void> importInto(ConfigurationService& service, QString file, ConfigProgressCallback progress,
                             std::optional<ImportResult>& result) {
  // The false marks the ordinary first attempt; _importConfiguration passes true once the operator
  // has agreed to open a newer file. The result is assigned only after the import has returned, so
  // an empty optional means that no import finished.
  ImportResult imported = co_await service.importConfigurationFromPath(std::move(file), false, std::move(progress));
  result = std::move(imported);
}

// No warning at all gives false. An olderFormatVersion warning gives false too: such a file needs
// no question and is only mentioned in the closing status text.
bool isNewerVersionWarning(const std::optional<VersionWarning>& warning) {
  return warning && (warning->type == VersionWarningType::newerAppVersion ||
                     warning->type == VersionWarningType::newerFormatVersion);
}

}  // namespace

// Three outcomes are told apart by two optionals: failure set means the export threw, path set
// means a file was written, and neither set is taken as a cancellation and ends without a message.
QCoro::Task<void> ComposerScreenState::_exportConfiguration() {
  // The state object may be destroyed while this coroutine is suspended. The weak pointer lives in
  // the coroutine's own frame, so it can be tested after a co_await without touching this; members
  // may be used only once that test has passed.
  std::weak_ptr<bool> alive = alive_;
  ScreenConfiguration configuration(s_.schedule, p_.dialogs, p_.appVersion);
  ConfigurationService& service = configuration.service;

  std::optional<QString> path;
  std::optional<std::string> failure;
  // The closure holds plain pointers, which keeps it copyable. They point at locals of this frame,
  // and those stay put because the frame is suspended on runConfigProgress while the operation
  // runs.
  ConfigurationService* target = &service;
  std::optional<QString>* written = &path;
  const QString title = p_.catalogue().dialog_exportConfigurationTitle();
  ConfigProgressOperation operation = [target, written, title](ConfigProgressCallback progress) {
    return exportInto(*target, std::move(progress), title, *written);
  };
  try {
    co_await p_.dialogs.runConfigProgress(ConfigProgressKind::exporting, std::move(operation));
  } catch (const std::exception& e) {
    // The text is copied because the exception is gone once the handler ends, while the message is
    // shown further down, after the alive check that both outcomes share.
    failure = e.what();
  } catch (...) {
    failure = "unknown error";
  }
  if (!alive.lock()) co_return;

  if (failure) {
    // Neither a file nor a cancellation: the operator learns that nothing was written, and why.
    qv::Log::error("CONFIG", "Configuration export failed: " + *failure);
    _showStatusMessage(p_.catalogue().status_exportFailed(QString::fromStdString(*failure)), kWeightyStatusMessageMs,
                       StatusMessageType::error);
    co_return;
  }
  if (!path || !attached_) co_return;
  _showStatusMessage(p_.catalogue().status_configExported(QFileInfo(*path).fileName()), kStatusMessageDefaultMs,
                     StatusMessageType::success);
}

// Runs in a fixed order: pick a file, import it, ask and import again if the file is from a newer
// program, then reload the schedule, take over display mode and canvas settings, load the first
// scene and report. The later steps read what the earlier ones stored, so they cannot be swapped
// freely.
QCoro::Task<void> ComposerScreenState::_importConfiguration() {
  std::weak_ptr<bool> alive = alive_;
  ScreenConfiguration configuration(s_.schedule, p_.dialogs, p_.appVersion);
  ConfigurationService& service = configuration.service;

  const QString title = p_.catalogue().dialog_importConfigurationTitle();
  const QStringList extensions = QStringList() << QStringLiteral("qvl");
  const std::optional<QString> picked = co_await p_.dialogs.pickFile(title, extensions);
  if (!alive.lock()) co_return;
  // A dialog without an answer and an empty path both count as a cancellation, and nothing is
  // reported.
  if (!picked || picked->isEmpty()) co_return;

  std::optional<ImportResult> result;
  ConfigurationService* target = &service;
  std::optional<ImportResult>* outcome = &result;
  const QString file = *picked;
  ConfigProgressOperation operation = [target, file, outcome](ConfigProgressCallback progress) {
    return importInto(*target, file, std::move(progress), *outcome);
  };
  co_await p_.dialogs.runConfigProgress(ConfigProgressKind::importing, std::move(operation));
  if (!alive.lock() || !attached_ || !result) co_return;

  // This comes before the success check, so a result that carries a newer-version warning leads to
  // the question whether or not it is marked as a success.
  if (isNewerVersionWarning(result->versionWarning)) {
    const VersionWarning warning = *result->versionWarning;
    const bool openAnyway = co_await _showVersionWarningDialog(warning);
    if (!alive.lock()) co_return;
    if (!openAnyway) {
      _showStatusMessage(p_.catalogue().status_importCancelled(), kStatusMessageDefaultMs, StatusMessageType::info);
      co_return;
    }
    // The path reported by the first attempt is preferred; the picked file stands in when the
    // result names none.
    const QString again = QString::fromStdString(result->filePath.value_or(file.toStdString()));
    // The second attempt runs outside runConfigProgress and therefore gets an empty progress
    // callback. Its result replaces the first one, so success, warnings and unresolved files below
    // are all those of the forced import.
    ImportResult forced = co_await service.importConfigurationFromPath(again, true, ConfigProgressCallback{});
    if (!alive.lock() || !attached_) co_return;
    result = std::move(forced);
  }

  if (!result->success) {
    // A refused schedule takes precedence over errorMessage. With neither present the reason is an
    // empty string.
    const AppLocalizations& l10n = p_.catalogue();
    // A schedule the store refused is told in the operator's words, as any failed save is.
    const QString why = result->scheduleNotSaved
                            ? l10n.status_scheduleNotSaved(saveErrorReason(*result->scheduleNotSaved, l10n))
                            : QString::fromStdString(result->errorMessage.value_or(""));
    _showStatusMessage(l10n.status_importFailed(why), kWeightyStatusMessageMs, StatusMessageType::error);
    co_return;
  }

  // The import replaced the schedule and the device settings underneath the editor.
  co_await s_.schedule.reload();
  if (!alive.lock()) co_return;

  // The stored index is forced into 0 to 2 before the cast, so a file holding 7 gives mode 2 and
  // one holding -1 gives mode 0.
  const auto modeIndex = std::clamp<int64_t>(DevicePreferences(s_.prefs).displayModeIndex(), 0, 2);
  const DisplayMode importedMode = static_cast<DisplayMode>(modeIndex);
  // The windows are switched first and awaited; only then do the playback notifier and
  // displayMode_ take the new mode, followed by the rebuild. An unchanged mode skips all of it.
  if (importedMode != displayMode_) {
    co_await s_.multiWindow.setDisplayMode(importedMode);
    if (!alive.lock()) co_return;
    s_.playback.setDisplayMode(importedMode);
    displayMode_ = importedMode;
    rebuild();
  }

  const bool previewPreferred = LocalPreferences(s_.prefs).showGlobalCanvasPreview();
  canvasExtension_ = DevicePreferences(s_.prefs).canvasExtension<GlobalCanvasExtension>();
  // displayMode_ must already be the imported mode here, because the preview is shown only in
  // spanned mode with an extension set. The stored preference is only read, so importing another
  // mode hides the preview without altering the preference.
  showGlobalCanvasPreview_ = previewPreferred && displayMode_ == DisplayMode::spanned && canvasExtensionSet();
  rebuild();

  co_await loadFirstSceneOfActiveSchedule();
  if (!alive.lock()) co_return;

  const AppLocalizations& l10n = p_.catalogue();
  // Notes are appended to the count in turn. A file in an older format whose canvas extension was
  // also migrated yields the imported text, " - ", the older-format note, " - " and the migration
  // note.
  QString message = l10n.status_configImported(result->resolvedCount);
  if (result->versionWarning && result->versionWarning->type == VersionWarningType::olderFormatVersion) {
    message += QStringLiteral(" - ") + l10n.status_updatedFromOlderFormat();
  }
  const bool migrated = !result->migrationWarnings.empty();
  if (migrated) message += QStringLiteral(" - ") + l10n.status_canvasExtensionMigrated();

  // With nothing missing the composed message is shown, as a warning if a migration took place.
  // Otherwise a warning with the number of missing files takes its place.
  if (result->unresolvedFiles.empty()) {
    if (migrated) {
      _showStatusMessage(message, kWeightyStatusMessageMs, StatusMessageType::warning);
    } else {
      _showStatusMessage(message, kStatusMessageDefaultMs, StatusMessageType::success);
    }
    co_return;
  }
  const auto missingCount = static_cast<qint64>(result->unresolvedFiles.size());
  _showStatusMessage(l10n.status_configImportedWithMissing(missingCount), kWeightyStatusMessageMs,
                     StatusMessageType::warning);
  // Spawned rather than awaited, so the import command ends while the dialog is still open. The
  // list and the path are passed by value because result goes away with this frame.
  spawn(_showMissingFilesDialogForImport(result->unresolvedFiles, result->filePath), "missing files after import");
}

QCoro::Task<bool> ComposerScreenState::_showVersionWarningDialog(VersionWarning warning) {
  const bool openAnyway = co_await p_.dialogs.showVersionWarning(std::move(warning));
  co_return openAnyway;
}

QCoro::Task<void> ComposerScreenState::_showMissingFilesDialogForImport(std::vector<UnresolvedFileInfo> missing,
                                                                        std::optional<std::string> filePath) {
  std::weak_ptr<bool> alive = alive_;
  std::optional<QString> referenceFolder;
  // The folder of the imported file is handed to the dialog: /shows/tour/a.qvl gives /shows/tour.
  // Without a path it stays empty.
  if (filePath) referenceFolder = QFileInfo(QString::fromStdString(*filePath)).absolutePath();
  const std::optional<MissingFilesResult> result =
      co_await p_.dialogs.showMissingFiles(MissingFilesContext::import, std::move(missing), referenceFolder);
  if (!alive.lock()) co_return;
  // A dismissed dialog or one that resolved no file leaves the schedule as it is and shows no
  // message.
  if (!result || result->resolvedPaths.empty()) co_return;

  // The service used by the import belonged to that coroutine's frame, so this one builds its own.
  ScreenConfiguration configuration(s_.schedule, p_.dialogs, p_.appVersion);
  ConfigurationService& service = configuration.service;
  const std::map<std::string, std::string> resolved = result->resolvedPaths;
  co_await service.applyResolvedPaths(resolved);
  if (!alive.lock()) co_return;
  // The reload has to precede loading the scene, which is read from the schedule service and
  // should carry the relocated paths.
  co_await s_.schedule.reload();
  if (!alive.lock()) co_return;
  co_await loadFirstSceneOfActiveSchedule();
  if (!alive.lock() || !attached_) co_return;
  showRelocationOutcome(*result);
}

// One file still missing is enough for a warning: 3 relocated and 2 missing shows both numbers,
// while 5 relocated and 0 missing is a success naming only the 5.
void ComposerScreenState::showRelocationOutcome(const MissingFilesResult& result) {
  const AppLocalizations& l10n = p_.catalogue();
  if (result.stillMissingCount == 0) {
    _showStatusMessage(l10n.status_filesRelocatedSuccess(result.relocatedCount), kStatusMessageDefaultMs,
                       StatusMessageType::success);
  } else {
    _showStatusMessage(l10n.status_filesRelocatedWithMissing(result.relocatedCount, result.stillMissingCount),
                       kStatusMessageDefaultMs, StatusMessageType::warning);
  }
}

// In interval mode the first interval scene is selected and loaded. Otherwise only the everyDay
// list is consulted, even if other days have scenes. When the list in question is empty, the
// current selection and content stay untouched.
QCoro::Task<void> ComposerScreenState::loadFirstSceneOfActiveSchedule() {
  // The schedule and the chosen scene are held as local copies, so they remain valid while the
  // content load is suspended.
  const CombinedSchedule schedule = s_.schedule.combinedSchedule();
  if (schedule.activeMode == ScheduleMode::interval) {
    if (schedule.intervalSchedule.scenes.empty()) co_return;
    const IntervalScene first = schedule.intervalSchedule.scenes.front();
    s_.scheduleNotifier.selectIntervalScene(first);
    co_await _loadIntervalSceneContent(first);
    co_return;
  }
  const DaySchedule* everyDay = schedule.timeOfDaySchedule.daySchedules.find(DayType::everyDay);
  // find gives a pointer that is null when there is no everyDay entry, hence the test before
  // scenes is read.
  if (!everyDay || everyDay->scenes.empty()) co_return;
  const ScheduleScene first = everyDay->scenes.front();
  s_.scheduleNotifier.selectScheduleScene(first);
  s_.scheduleNotifier.selectDayType(DayType::everyDay);
  co_await _loadScheduleSceneContent(first);
}

}  // namespace quorvel
