#include "app/features/dialogs/preferences_model.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <stdexcept>

#include "app/core/preferences/cloud_preferences.h"
#include "app/core/preferences/preferences_service.h"
#include "app/core/services/auto_start_service.h"
#include "app/features/midi/domain/midi_device_port.h"
#include "app/features/midi/domain/midi_led_writer.h"
#include "app/l10n/app_localizations.h"
#include "app/l10n/app_localizations_delegate.h"
#include "app/l10n/locale_notifier.h"
#include "app/l10n/write_error_reason.h"
#include "engine/log.h"

namespace quorvel {

namespace {

constexpr const char* kAutoStartCategory = "AUTOSTART";
constexpr const char* kSettingsCategory = "SETTINGS";

// The keys Save writes, in its order.
constexpr const char* kSavedKeys[] = {prefkeys::kLocalSyncToleranceMs, prefkeys::kNetworkSyncToleranceMs,
                                      prefkeys::kSyncToleranceMode,    prefkeys::kSyncAggressiveness,
                                      prefkeys::kLaunchAtLogin,        prefkeys::kAutoGoLive,
                                      prefkeys::kLiveFadeTransitions,  prefkeys::kLoopingMode,
                                      prefkeys::kMidiEnabled,          prefkeys::kMidiDeviceId,
                                      prefkeys::kMidiDeviceName,       prefkeys::kMidiLedFeedback};

SyncAggressiveness aggressivenessFromString(const std::string& s) {
  if (s == "strict") return SyncAggressiveness::strict;
  if (s == "relaxed") return SyncAggressiveness::relaxed;
  return SyncAggressiveness::balanced;
}

const char* aggressivenessName(SyncAggressiveness a) {
  switch (a) {
    case SyncAggressiveness::strict: return "strict";
    case SyncAggressiveness::balanced: return "balanced";
    case SyncAggressiveness::relaxed: return "relaxed";
  }
  return "balanced";
}

// What Save needs, taken when it starts: the steps after an await never read the dialog's state.
struct SaveSnapshot {
  PreferencesPorts ports;
  bool liveFadeTransitions;
  std::string loopingMode;
  bool isAutomaticMode;
  SyncAggressiveness aggressiveness;
  int localTolerance;
  int networkTolerance;
  bool launchAtLogin;
  AutoGoLiveMode autoGoLiveMode;
  bool midiEnabled;
  std::optional<QString> midiDeviceId;
  std::optional<QString> midiDeviceName;
  bool midiLedFeedback;
};

// The code a failed write of the store is told with. A write that the store stopped before it
// reached the disk (another instance took the data folder) completes as never written: its reason
// is the store's own, the one the status bar gives.
int failureCode(const PreferencesService& prefs, int error) {
  if (error != PreferencesService::kNotBackedByFile) return error;
  const int now = prefs.saveError();
  return now == PreferencesService::kWritingStopped ? now : error;
}

}  // namespace

PreferencesModel::PreferencesModel(PreferencesPorts ports) : ports_(std::move(ports)) {
  auto require = [](bool present, const char* name) {
    if (!present) throw std::invalid_argument(std::string("PreferencesPorts.") + name + " is missing");
  };
  require(ports_.prefs, "prefs");
  require(ports_.autoStart, "autoStart");
  require(ports_.locale, "locale");
  require(ports_.midi, "midi");
  require(ports_.midiLeds, "midiLeds");
  require(bool(ports_.showAutoStartFailed), "showAutoStartFailed");
  require(bool(ports_.confirmReset), "confirmReset");
  require(bool(ports_.deleteAllLogs), "deleteAllLogs");
  require(bool(ports_.markCleanExit), "markCleanExit");
  require(bool(ports_.exitProcess), "exitProcess");

  PreferencesService& prefs = *ports_.prefs;
  const CloudPreferences cloud = prefs.cloud();
  const LocalPreferences local = prefs.local();
  // A stored tolerance outside what the sliders offer is shown (and saved) as the nearest one.
  localTolerance_ = snapTolerance(static_cast<double>(cloud.localSyncToleranceMs()));
  networkTolerance_ = snapTolerance(static_cast<double>(cloud.networkSyncToleranceMs()));
  isAutomaticMode_ = cloud.syncToleranceMode() == "automatic";
  aggressiveness_ = aggressivenessFromString(cloud.syncAggressiveness());
  // The switch shows whether the autostart entry exists, whatever the stored value says (the
  // check is a file lookup, answered at once).
  launchAtLogin_ = ports_.autoStart->isEnabled();
  autoGoLiveMode_ = local.autoGoLiveMode();
  midiEnabled_ = local.midiEnabled();
  if (auto id = local.midiDeviceId()) midiDeviceId_ = QString::fromStdString(*id);
  midiLedFeedback_ = local.midiLedFeedback();
  liveFadeTransitions_ = cloud.liveFadeTransitions();
  loopingMode_ = local.loopingMode();
}

PreferencesModel::~PreferencesModel() { markClosed(); }

void PreferencesModel::changed() {
  if (*open_ && onChanged) onChanged();
}

QCoro::Task<void> PreferencesModel::start() { co_await loadMidiDevices(); }

void PreferencesModel::setLiveFadeTransitions(bool on) {
  liveFadeTransitions_ = on;
  changed();
}
void PreferencesModel::setLoopingMode(const std::string& mode) {
  loopingMode_ = mode;
  changed();
}
void PreferencesModel::setAutomaticMode(bool automatic) {
  isAutomaticMode_ = automatic;
  changed();
}
void PreferencesModel::setAggressiveness(SyncAggressiveness a) {
  aggressiveness_ = a;
  changed();
}

int PreferencesModel::snapTolerance(double ms) {
  if (!std::isfinite(ms)) return kMinToleranceMs;
  const double clamped = std::clamp(ms, double(kMinToleranceMs), double(kMaxToleranceMs));
  return static_cast<int>(std::lround(clamped / kToleranceStepMs)) * kToleranceStepMs;
}

void PreferencesModel::setLocalTolerance(double ms) {
  localTolerance_ = snapTolerance(ms);
  changed();
}
void PreferencesModel::setNetworkTolerance(double ms) {
  networkTolerance_ = snapTolerance(ms);
  changed();
}
void PreferencesModel::setLaunchAtLogin(bool on) {
  launchAtLogin_ = on;
  changed();
}
void PreferencesModel::setAutoGoLiveMode(AutoGoLiveMode mode) {
  autoGoLiveMode_ = mode;
  changed();
}
void PreferencesModel::setMidiEnabled(bool on) {
  midiEnabled_ = on;
  changed();
}
void PreferencesModel::setMidiDeviceId(const std::optional<QString>& id) {
  midiDeviceId_ = id;
  changed();
}
void PreferencesModel::setMidiLedFeedback(bool on) {
  midiLedFeedback_ = on;
  changed();
}

void PreferencesModel::resetToDefaults() {
  liveFadeTransitions_ = true;
  loopingMode_ = "seamless";
  isAutomaticMode_ = true;
  aggressiveness_ = SyncAggressiveness::balanced;
  localTolerance_ = 30;
  networkTolerance_ = 50;
  launchAtLogin_ = false;
  autoGoLiveMode_ = AutoGoLiveMode::off;
  midiEnabled_ = false;
  midiDeviceId_.reset();
  midiLedFeedback_ = true;
  changed();
}

std::optional<QString> PreferencesModel::shownMidiDevice() const {
  if (!midiDeviceId_) return std::nullopt;
  for (const MidiDeviceInfo& d : midiDevices_)
    if (d.id == *midiDeviceId_) return d.id;
  return std::nullopt;
}

bool PreferencesModel::midiConnected() const { return ports_.midi->isConnected(); }

QCoro::Task<void> PreferencesModel::loadMidiDevices() {
  std::shared_ptr<bool> open = open_;
  MidiDevicePort* midi = ports_.midi;
  if (!midi->isConnected()) co_await midi->initialize();
  std::vector<MidiDeviceInfo> devices = co_await midi->getDevices();
  if (!*open) co_return;
  midiDevices_ = std::move(devices);
  loadingMidiDevices_ = false;
  changed();
}

QCoro::Task<void> PreferencesModel::refreshMidiDevices() {
  loadingMidiDevices_ = true;
  changed();
  co_await loadMidiDevices();
}

QCoro::Task<void> PreferencesModel::save() {
  if (saving_) co_return;
  saving_ = true;
  if (failure_) {
    failure_.reset();
    changed();
  }
  std::shared_ptr<bool> open = open_;
  SaveSnapshot s{ports_,          liveFadeTransitions_, loopingMode_,    isAutomaticMode_, aggressiveness_,
                 localTolerance_, networkTolerance_,    launchAtLogin_,  autoGoLiveMode_,  midiEnabled_,
                 midiDeviceId_,   std::nullopt,         midiLedFeedback_};
  if (s.midiDeviceId) {
    for (const MidiDeviceInfo& d : midiDevices_)
      if (d.id == *s.midiDeviceId) s.midiDeviceName = d.name;
  }

  PreferencesService& prefs = *s.ports.prefs;
  // What the keys hold before Save: what the file holds, and what they go back to when the new
  // values cannot be written.
  std::vector<std::pair<const char*, std::optional<qv::Value>>> before;
  for (const char* key : kSavedKeys) before.emplace_back(key, prefs.getRaw(key));
  {
    // One file write for the whole copy, in the order the settings are listed.
    auto batch = prefs.batch();
    CloudPreferences cloud = prefs.cloud();
    LocalPreferences local = prefs.local();
    cloud.setLocalSyncToleranceMs(s.localTolerance);
    cloud.setNetworkSyncToleranceMs(s.networkTolerance);
    cloud.setSyncToleranceMode(s.isAutomaticMode ? "automatic" : "manual");
    cloud.setSyncAggressiveness(aggressivenessName(s.aggressiveness));
    local.setLaunchAtLogin(s.launchAtLogin);
    local.setAutoGoLiveMode(s.autoGoLiveMode);
    cloud.setLiveFadeTransitions(s.liveFadeTransitions);
    local.setLoopingMode(s.loopingMode);
    local.setMidiEnabled(s.midiEnabled);
    local.setMidiDeviceId(s.midiDeviceId ? std::optional<std::string>(s.midiDeviceId->toStdString()) : std::nullopt);
    local.setMidiDeviceName(s.midiDeviceName ? std::optional<std::string>(s.midiDeviceName->toStdString())
                                             : std::nullopt);
    local.setMidiLedFeedback(s.midiLedFeedback);
  }

  // A language that could not be stored when it was chosen is still shown: it is stored with the
  // rest, and goes back again with them when the file cannot be written.
  if (unstoredLanguage_) chooseLanguage(*unstoredLanguage_);

  // Nothing is made real before the settings are on disk: a Save that cannot be written leaves
  // memory, the file, MIDI and the autostart entry as they were, so this run and the next start
  // agree. A store kept in memory for this run has no file to wait for (the operator was told).
  if (prefs.isFileBacked()) {
    const int error = co_await prefs.writeError();
    if (error != 0) {
      {
        auto batch = prefs.batch();
        for (const auto& [key, value] : before) {
          if (value) {
            prefs.setRaw(key, *value);
          } else {
            prefs.remove(key);
          }
        }
      }
      qv::Log::error(kSettingsCategory, "Settings not saved: " + PreferencesService::writeErrorText(error) +
                                            "; the previous settings stay in force");
      if (!*open) co_return;
      saving_ = false;
      failure_ = PreferencesFailure{PreferencesFailure::Action::save, failureCode(prefs, error)};
      changed();
      co_return;
    }
  }

  // MIDI: dark pads first when feedback is off, then disconnect or connect the chosen device.
  MidiDevicePort& midi = *s.ports.midi;
  if (!s.midiLedFeedback && midi.isConnected()) co_await s.ports.midiLeds->clearAllLeds(true);
  if (!s.midiEnabled || !s.midiDeviceId) {
    midi.enableAutoReconnect(std::nullopt);
    midi.disconnect();
  } else {
    midi.enableAutoReconnect(s.midiDeviceName);
    if (!(midi.isConnected() && midi.connectedDeviceId() == s.midiDeviceId)) co_await midi.connect(*s.midiDeviceId);
  }

  // Launch at login: on every Save, whether or not it changed (enable puts a missing or outdated
  // entry in place).
  const bool ok = s.launchAtLogin ? s.ports.autoStart->enable() : s.ports.autoStart->disable();
  if (!ok) {
    // The desktop starts the program at login when the entry is there, whatever was asked: the
    // stored setting and the switch say what it will do.
    const bool on = s.ports.autoStart->isEnabled();
    LocalPreferences(prefs).setLaunchAtLogin(on);
    std::optional<AutoStartFailure> failure;
    if (on != s.launchAtLogin) {
      failure = AutoStartFailure::reverted;
      qv::Log::error(kAutoStartCategory, std::string("Failed to ") + (s.launchAtLogin ? "enable" : "disable") +
                                             " auto-start, reverted preference");
    } else if (on && s.ports.autoStart->entryStartsThisProgram()) {
      failure = AutoStartFailure::earlierEntryKept;
      qv::Log::error(kAutoStartCategory, "Failed to update the startup entry; the earlier entry stays in place");
    } else if (on) {
      failure = AutoStartFailure::otherEntryKept;
      qv::Log::error(kAutoStartCategory,
                     "Failed to update the startup entry; the earlier entry stays in place and "
                     "does not start this program");
    }
    if (*open) {
      launchAtLogin_ = on;
      changed();
      if (failure) co_await s.ports.showAutoStartFailed(*failure);
    }
  }

  if (!*open) co_return;
  saving_ = false;
  if (onCloseRequested) onCloseRequested();
}

QString PreferencesModel::failureText(const PreferencesFailure& failure, const AppLocalizations& l10n) {
  const QString reason = saveErrorReason(failure.error, l10n);
  return failure.action == PreferencesFailure::Action::save ? l10n.prefs_saveFailed(reason)
                                                            : l10n.prefs_resetFailed(reason);
}

QString PreferencesModel::autoStartEntryPath() const { return ports_.autoStart->entryPath(); }

std::optional<L10nLocale> PreferencesModel::currentLanguage() const { return ports_.locale->state(); }

QString PreferencesModel::localeDisplayName(const L10nLocale& locale) {
  static const std::map<QString, QString> kNames = {
      {"ar", "العربية"},     {"bg", "Български"},     {"bn", "বাংলা"},
      {"ca", "Català"},      {"cs", "Čeština"},       {"da", "Dansk"},
      {"de", "Deutsch"},     {"el", "Ελληνικά"},      {"en", "English"},
      {"es", "Español"},     {"et", "Eesti"},         {"fa", "فارسی"},
      {"fi", "Suomi"},       {"fil", "Filipino"},     {"fr", "Français"},
      {"gu", "ગુજરાતી"},      {"he", "עברית"},         {"hi", "हिन्दी"},
      {"hr", "Hrvatski"},    {"hu", "Magyar"},        {"id", "Bahasa Indonesia"},
      {"it", "Italiano"},    {"ja", "日本語"},        {"kk", "Қазақша"},
      {"ko", "한국어"},      {"lt", "Lietuvių"},      {"lv", "Latviešu"},
      {"mr", "मराठी"},       {"ms", "Bahasa Melayu"}, {"nl", "Nederlands"},
      {"no", "Norsk"},       {"pa", "ਪੰਜਾਬੀ"},         {"pl", "Polski"},
      {"ps", "پښتو"},        {"pt", "Português"},     {"ro", "Română"},
      {"sl", "Slovenščina"}, {"sr", "Српски"},        {"sr_Latn", "Srpski"},
      {"sv", "Svenska"},     {"sw", "Kiswahili"},     {"ta", "தமிழ்"},
      {"te", "తెలుగు"},       {"th", "ไทย"},           {"tr", "Türkçe"},
      {"uk", "Українська"},  {"ur", "اردو"},          {"vi", "Tiếng Việt"},
      {"zh", "简体中文"},    {"zh_TW", "繁體中文"},
  };
  QString key = locale.language;
  if (!locale.script.isEmpty()) key += "_" + locale.script;
  if (!locale.country.isEmpty()) key += "_" + locale.country;
  auto it = kNames.find(key);
  return it == kNames.end() ? key : it->second;
}

std::vector<LanguageChoice> PreferencesModel::languageChoices(const AppLocalizations& l10n) const {
  std::vector<LanguageChoice> locales;
  for (const L10nLocale& l : supportedLocales()) locales.push_back({l, localeDisplayName(l)});
  // QString compares UTF-16 code units.
  std::stable_sort(locales.begin(), locales.end(),
                   [](const LanguageChoice& a, const LanguageChoice& b) { return a.label < b.label; });
  std::vector<LanguageChoice> out{{std::nullopt, l10n.prefs_languageAutomatic()}};
  out.insert(out.end(), locales.begin(), locales.end());
  return out;
}

std::optional<L10nLocale> PreferencesModel::shownLanguage() const {
  return unstoredLanguage_ ? *unstoredLanguage_ : currentLanguage();
}

void PreferencesModel::chooseLanguage(const std::optional<L10nLocale>& choice) {
  const std::optional<L10nLocale> locale = choice;  // `choice` may be the unstored one, cleared here
  unstoredLanguage_.reset();
  const uint64_t made = ++languageChoices_;
  // A choice the store cannot write goes back, as a Save that cannot be written does, and the
  // dialog says why the same way, still showing the choice (unless another came meanwhile).
  ports_.locale->setLocale(locale, [this, open = open_, locale, made](int error) {
    if (!*open) return;
    qv::Log::error(kSettingsCategory, "Language not saved: " + PreferencesService::writeErrorText(error) +
                                          "; the previous language stays in force");
    failure_ = PreferencesFailure{PreferencesFailure::Action::save, failureCode(*ports_.prefs, error)};
    if (made == languageChoices_) unstoredLanguage_ = locale;
    changed();
  });
}

QCoro::Task<void> PreferencesModel::resetApplication() {
  std::shared_ptr<bool> open = open_;
  PreferencesPorts p = ports_;
  const bool confirmed = co_await p.confirmReset();
  if (!confirmed) co_return;
  if (*open && failure_) {
    failure_.reset();
    changed();
  }
  // The store must really be empty on disk before anything else goes: a reset that cannot be
  // saved leaves the program running with its settings, never quits claiming a reset that did
  // not happen.
  PreferencesService& prefs = *p.prefs;
  int error = PreferencesService::kNotBackedByFile;
  if (prefs.isFileBacked()) {
    const std::map<std::string, qv::Value> before = prefs.snapshot();
    prefs.resetAll();
    error = co_await prefs.writeError();
    // The file still holds every setting: so does memory again (what was set since stays).
    if (error != 0) prefs.restoreAbsent(before);
  }
  if (error != 0) {
    qv::Log::error(kSettingsCategory, "Application reset stopped: the settings could not be cleared: " +
                                          PreferencesService::writeErrorText(error));
    if (!*open) co_return;
    failure_ = PreferencesFailure{PreferencesFailure::Action::reset, failureCode(prefs, error)};
    changed();
    co_return;
  }
  p.autoStart->disable();
  p.deleteAllLogs();
  p.markCleanExit();
  p.exitProcess(0);
}

}  // namespace quorvel
