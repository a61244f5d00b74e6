// The preferences dialog's state and actions: an edited copy of the installation's settings
// (live mode, MIDI, sync tolerance, start-up), Save with its fixed write order and the actions
// that make MIDI and launch at login real, Reset to Defaults, the language choice (applied and
// stored at once), the MIDI device list, and the full application reset. A plain class over the
// settings store and small ports, so tests drive it without widgets; preferences_dialog.* draws it.
#pragma once

#include <QtCore/QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>

#include "app/core/preferences/local_preferences.h"
#include "app/core/sync/sync_stability_metrics.h"
#include "app/features/midi/domain/midi_device_info.h"
#include "app/l10n/l10n_locale.h"

namespace quorvel {

class AppLocalizations;
class AutoStartService;
class LocaleNotifier;
class MidiDevicePort;
class MidiLedWriter;
class PreferencesService;

// What a launch-at-login change that failed left in place. The stored setting and the switch
// always follow the desktop's entry, so the cases read differently: the setting went back to what
// the entry still says (no entry after a failed enable, the old one after a failed removal), or
// an entry that could not be rewritten stayed as it was: one that starts this program (launch at
// login is still on), or one that names another copy or nothing (the desktop runs that entry, not
// this program).
enum class AutoStartFailure { reverted, earlierEntryKept, otherEntryKept };

// What the dialog works over. Every member is required (the model throws std::invalid_argument
// naming a missing one).
struct PreferencesPorts {
  PreferencesService* prefs = nullptr;
  AutoStartService* autoStart = nullptr;
  LocaleNotifier* locale = nullptr;
  MidiDevicePort* midi = nullptr;
  MidiLedWriter* midiLeds = nullptr;
  // The alert after a failed launch-at-login change (completes when it is closed).
  std::function<QCoro::Task<void>(AutoStartFailure)> showAutoStartFailed;
  // "Reset Quorvel?": true for Reset & Quit; Cancel or a dismissal answer false.
  std::function<QCoro::Task<bool>()> confirmReset;
  // The steps of the application reset after the store is emptied: delete the logs, mark the run
  // as cleanly ended (and release the single-instance lock), end the process with a code.
  std::function<void()> deleteAllLogs;
  std::function<void()> markCleanExit;
  std::function<void(int code)> exitProcess;
};

// One entry of the language drop-down: none is "Automatic" (follow the system).
struct LanguageChoice {
  std::optional<L10nLocale> locale;
  QString label;
};

// Why Save or the application reset stopped: the settings store could not write its file. The
// dialog says so and stays open; memory, the file and the autostart entry were left as they were.
struct PreferencesFailure {
  enum class Action { save, reset };
  Action action = Action::save;
  // The errno of the failed write, or the store's own code (PreferencesService::kNotBackedByFile:
  // the store has no file this run; kWritingStopped: another instance took the data folder).
  int error = 0;
  bool operator==(const PreferencesFailure&) const = default;
};

class PreferencesModel {
 public:
  static constexpr int kMinToleranceMs = 10;
  static constexpr int kMaxToleranceMs = 200;
  static constexpr int kToleranceStepMs = 10;

  // Fills the edited copy from the store and asks whether the autostart entry exists; the MIDI
  // device list is loaded by start().
  explicit PreferencesModel(PreferencesPorts ports);
  ~PreferencesModel();
  PreferencesModel(const PreferencesModel&) = delete;
  PreferencesModel& operator=(const PreferencesModel&) = delete;

  // Starts loading the MIDI device list (not awaited by the dialog).
  QCoro::Task<void> start();

  // The edited copy.
  bool liveFadeTransitions() const { return liveFadeTransitions_; }
  const std::string& loopingMode() const { return loopingMode_; }
  bool isAutomaticMode() const { return isAutomaticMode_; }
  SyncAggressiveness aggressiveness() const { return aggressiveness_; }
  int localTolerance() const { return localTolerance_; }
  int networkTolerance() const { return networkTolerance_; }
  bool launchAtLogin() const { return launchAtLogin_; }
  AutoGoLiveMode autoGoLiveMode() const { return autoGoLiveMode_; }
  bool midiEnabled() const { return midiEnabled_; }
  const std::optional<QString>& midiDeviceId() const { return midiDeviceId_; }
  bool midiLedFeedback() const { return midiLedFeedback_; }

  void setLiveFadeTransitions(bool on);
  void setLoopingMode(const std::string& mode);
  void setAutomaticMode(bool automatic);
  void setAggressiveness(SyncAggressiveness a);
  // A tolerance becomes the nearest multiple of 10 within 10 to 200 ms.
  void setLocalTolerance(double ms);
  void setNetworkTolerance(double ms);
  static int snapTolerance(double ms);
  void setLaunchAtLogin(bool on);
  void setAutoGoLiveMode(AutoGoLiveMode mode);
  void setMidiEnabled(bool on);
  void setMidiDeviceId(const std::optional<QString>& id);
  void setMidiLedFeedback(bool on);

  // Every field of the copy back to its default; writes nothing, leaves the language alone.
  void resetToDefaults();
  // Writes the copy in its fixed order and waits until it is on disk, then the MIDI actions, then
  // launch at login (after a failed change the stored setting and the switch say whether the
  // desktop's entry is there); closes the dialog (onCloseRequested) when it is still open. When the file
  // cannot be written, the written keys go back to what they held (what the file holds), nothing
  // else is done, and failure() says why; the dialog stays open with the operator's values. A
  // store kept in memory for this run (the operator was told at start) is not waited for.
  // Further presses while it runs are ignored.
  QCoro::Task<void> save();
  bool isSaving() const { return saving_; }
  // Why the last Save or application reset stopped; cleared when either starts again.
  const std::optional<PreferencesFailure>& failure() const { return failure_; }
  // The operator's account of a failure in the catalogue's language.
  static QString failureText(const PreferencesFailure& failure, const AppLocalizations& l10n);

  // The MIDI section.
  const std::vector<MidiDeviceInfo>& midiDevices() const { return midiDevices_; }
  bool isLoadingMidiDevices() const { return loadingMidiDevices_; }
  QCoro::Task<void> refreshMidiDevices();
  // The drop-down's value: the chosen id when the list has it.
  std::optional<QString> shownMidiDevice() const;
  // Whether the MIDI service is connected to any device right now (the status line).
  bool midiConnected() const;

  // The desktop's entry for launch at login (the file an alert names).
  QString autoStartEntryPath() const;

  // The language: the locale notifier's current choice, the drop-down's items (Automatic first,
  // then the supported locales sorted by label) and choosing one (applied and stored at once; a
  // choice that cannot be stored goes back and failure() says why, as after a Save). The
  // drop-down goes on showing a choice that could not be stored, as the other fields show what
  // Save could not write, and the next Save stores it with them.
  std::optional<L10nLocale> currentLanguage() const;
  std::optional<L10nLocale> shownLanguage() const;
  std::vector<LanguageChoice> languageChoices(const AppLocalizations& l10n) const;
  void chooseLanguage(const std::optional<L10nLocale>& locale);
  // The label of a locale: its name in its own script, or its key when the table has none.
  static QString localeDisplayName(const L10nLocale& locale);

  // The Danger Zone: after the confirmation, empties the store and waits until that is on disk,
  // then removes launch at login, deletes the logs, marks a clean exit and ends the process with
  // 0. When the emptied store cannot be written, the settings come back into memory as the file
  // still holds them, nothing else is done, the program keeps running and failure() says why.
  QCoro::Task<void> resetApplication();

  // The dialog is gone: background results and Save no longer touch it.
  void markClosed() { *open_ = false; }
  bool isOpen() const { return *open_; }
  std::function<void()> onChanged;
  std::function<void()> onCloseRequested;

 private:
  void changed();
  QCoro::Task<void> loadMidiDevices();

  PreferencesPorts ports_;
  bool liveFadeTransitions_ = true;
  std::string loopingMode_ = "seamless";
  bool isAutomaticMode_ = true;
  SyncAggressiveness aggressiveness_ = SyncAggressiveness::balanced;
  int localTolerance_ = 30;
  int networkTolerance_ = 50;
  bool launchAtLogin_ = false;
  AutoGoLiveMode autoGoLiveMode_ = AutoGoLiveMode::off;
  bool midiEnabled_ = false;
  std::optional<QString> midiDeviceId_;
  bool midiLedFeedback_ = true;
  std::vector<MidiDeviceInfo> midiDevices_;
  bool loadingMidiDevices_ = true;
  bool saving_ = false;
  std::optional<PreferencesFailure> failure_;
  // A language chosen here that the store could not write (none: Automatic).
  std::optional<std::optional<L10nLocale>> unstoredLanguage_;
  uint64_t languageChoices_ = 0;  // counts chooseLanguage(), so only the latest choice is kept shown
  // Shared with the running tasks, which outlive a closed dialog.
  std::shared_ptr<bool> open_ = std::make_shared<bool>(true);
};

}  // namespace quorvel
