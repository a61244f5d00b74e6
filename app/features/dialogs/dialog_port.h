// The dialogs, pickers and browser the main screen waits on, behind a small port. A flow awaits
// the port; tests answer it from a script. Production implementation: app/qt_dialog_port.*. The
// network sync's questions have a port of their own (server_import/server_import_dialog_port.h).
#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QUrl>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>

#include "app/core/models/day_schedule.h"
#include "app/core/models/global_canvas_extension.h"
#include "app/core/models/import_result.h"
#include "app/core/models/midi_mapping.h"
#include "app/core/services/display_info.h"
#include "app/core/services/save_file_picker.h"
#include "app/core/services/update_service.h"
#include "app/features/dialogs/auto_go_live_countdown.h"
#include "app/features/dialogs/config_progress.h"
#include "app/providers/go_live/go_live_orchestrator.h"

namespace quorvel {

class MidiDevicePort;
class MidiInputPort;

enum class MissingFilesContext { startup, import };

struct MissingFilesResult {
  int relocatedCount = 0;
  int stillMissingCount = 0;
  std::map<std::string, std::string> resolvedPaths;  // old path → new path
};

// The modal dialogs and pickers of the main window. Each flow awaits its answer; dismissing a
// question counts as its cautious answer. The native save dialog is its `pickSaveFile`, which the
// core services that save a file ask through (SaveFilePicker).
class DialogPort : public SaveFilePicker {
 public:
  virtual ~DialogPort() = default;
  // True while no dialog or other page lies over the main screen.
  virtual bool isTopPage() const = 0;
  virtual QCoro::Task<void> showAbout() = 0;
  // Completes when the preferences dialog has been closed.
  virtual QCoro::Task<void> showPreferences() = 0;
  // Completes when the report dialog has been closed.
  virtual QCoro::Task<void> showBugReport(bool isImproperShutdown, std::optional<QString> prefilledDescription) = 0;
  virtual QCoro::Task<std::optional<MissingFilesResult>> showMissingFiles(MissingFilesContext context,
                                                                          std::vector<UnresolvedFileInfo> missing,
                                                                          std::optional<QString> referenceFolder) = 0;
  // Makes the loop copies the videos need; true to go on with Go Live.
  virtual QCoro::Task<bool> showOptimizingVideo(VideoAudioNeeds needs) = 0;
  virtual void showUpdateAvailable(UpdateCheckResult result) = 0;
  // The 15 s countdown before the automatic Go Live (arms the session-lock signal while shown);
  // a dismissal answers userCancelled.
  virtual QCoro::Task<AutoGoLiveResult> showAutoGoLiveCountdown() = 0;
  // The notice that Go Live was refused in demo mode; returns at once.
  virtual void showDemoModeGoLiveWarning() = 0;
  // A warning the operator must see (stored data that could not be read at start), with its title
  // and text in the operator's language; it stays until closed with OK, and completes then.
  virtual QCoro::Task<void> showNotice(QString title, QString text) = 0;
  // The grid of virtual displays for demo mode, or none when cancelled or dismissed.
  virtual QCoro::Task<std::optional<DemoDisplayConfig>> showDemoModeDialog() = 0;
  // The automatic Go Live against client mode conflict: "cancel", "off" or "fullscreen", none when
  // dismissed.
  virtual QCoro::Task<std::optional<std::string>> showControllerModeConflict() = 0;
  // Native pickers: one file with one of the extensions, or a folder; none when cancelled.
  virtual QCoro::Task<std::optional<QString>> pickFile(QString title, QStringList extensions) = 0;
  virtual QCoro::Task<std::optional<QString>> pickFolder(QString title) = 0;
  // Several existing files with one of the extensions, in the order the dialog gives them; empty
  // when cancelled.
  virtual QCoro::Task<QStringList> pickFiles(QString title, QStringList extensions) = 0;
  // The modal progress dialog of a configuration export or import: it starts `operation` at once
  // with its progress callback and closes when the operation has ended; completes then, and
  // rethrows what the operation threw.
  virtual QCoro::Task<void> runConfigProgress(ConfigProgressKind kind, ConfigProgressOperation operation) = 0;
  // "Newer Version Detected": true for Open Anyway; Cancel or a dismissal answer false.
  virtual QCoro::Task<bool> showVersionWarning(VersionWarning warning) = 0;
  // Opens an address with the system's handler; false when the system cannot open it.
  virtual bool openUrl(const QUrl& url) = 0;
  // "Reset All Scenes & Content?": true for Reset; Cancel or a dismissal answer false.
  virtual QCoro::Task<bool> confirmResetAll() = 0;
  // "Show Not Saved" before the program quits with a show it could not save (`reason`: why, in the
  // operator's words): true for Quit Anyway; Cancel or a dismissal answer false (keep running).
  virtual QCoro::Task<bool> confirmQuitUnsaved(QString reason) = 0;
  // The canvas extension dialog over the margins in force; `onApply` receives the new margins
  // when the operator applies them (the caller does not wait for the dialog).
  virtual void showCanvasExtension(GlobalCanvasExtension initial,
                                   std::function<void(const GlobalCanvasExtension&)> onApply) = 0;
  // The MIDI learn dialog over the ports: the learned mapping, or none when cancelled or when no
  // device is connected (the dialog then only shows its notice).
  virtual QCoro::Task<std::optional<MidiMapping>> showMidiLearn(MidiDevicePort& device, MidiInputPort& input) = 0;
  // The schedule editors. Each answers the edited copy on Save and none on Cancel or a dismissal;
  // none of them stores anything.
  // A time-of-day scene whose start may not go below `minStartMinutes` nor its end above
  // `maxEndMinutes`.
  virtual QCoro::Task<std::optional<ScheduleScene>> editScene(ScheduleScene scene, int minStartMinutes,
                                                              int maxEndMinutes) = 0;
  virtual QCoro::Task<std::optional<IntervalScene>> editIntervalScene(IntervalScene scene) = 0;
  // The boundaries of a day's scenes on a 24-hour bar.
  virtual QCoro::Task<std::optional<DaySchedule>> editTimeline(DaySchedule day) = 0;
  // The schedule panel's questions. "Copy Scenes?" on a switch into an empty schedule: true to copy
  // the scenes of `fromLabel` into `toLabel`, false for No, none when dismissed.
  virtual QCoro::Task<std::optional<bool>> askCopyScenes(QString fromLabel, QString toLabel) = 0;
  // "Copy Schedule From": the day type chosen among `offered`, none on Cancel or a dismissal.
  virtual QCoro::Task<std::optional<DayType>> chooseCopyFromDay(std::vector<DayType> offered) = 0;
};

}  // namespace quorvel
