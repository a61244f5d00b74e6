// The preferences dialog's logic over a real settings store in a per-test folder, a real
// autostart service writing into that folder, the real locale notifier, and a MIDI port fake
// that keeps a journal of what Save asked of it.
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QWidget>
#include <cerrno>

#include "app/core/preferences/cloud_preferences.h"
#include "app/core/preferences/local_preferences.h"
#include "app/core/preferences/preferences_service.h"
#include "app/core/services/auto_start_service.h"
#include "app/features/dialogs/preferences_dialog.h"
#include "app/features/dialogs/preferences_model.h"
#include "app/features/midi/domain/midi_device_port.h"
#include "app/features/midi/domain/midi_led_writer.h"
#include "app/l10n/app_localizations_delegate.h"
#include "app/l10n/locale_notifier.h"
#include "app/l10n/localization_scope.h"
#include "app/l10n/preferences_locale_store.h"
#include "app/l10n/write_error_reason.h"
#include "preferences_fixture.h"
#include "support/qv_test.h"
#include "support/recording_log_sink.h"

using namespace quorvel;

namespace {

using namespace prefstest;

// Each value set here differs from the default that the reset test below expects (for example 120
// and 190 against 30 and 50), so a setting that Save drops cannot pass by coincidence. Both
// tolerances are multiples of ten inside the 10 to 200 range, which keeps the rounding out of this
// test.
TEST_F(PreferencesTest, EverySettingIsSavedInItsKeyAndReadBackAfterARestart) {
  {
    // The inner block ends the first model's life before the store is reopened. The second model
    // further down can then get its values only from what was stored.
    auto m = open();
    m->setLiveFadeTransitions(false);
    m->setLoopingMode("standard");
    m->setAutomaticMode(false);
    m->setAggressiveness(SyncAggressiveness::relaxed);
    m->setLocalTolerance(120);
    m->setNetworkTolerance(190);
    m->setLaunchAtLogin(true);
    m->setAutoGoLiveMode(AutoGoLiveMode::controller);
    m->setMidiEnabled(true);
    m->setMidiDeviceId(QString("2:0"));
    m->setMidiLedFeedback(false);
    qvtest::runTask(m->save());
    // The fixture's close callback counts the model's requests to close, so 1 means that Save
    // finished and asked exactly once.
    EXPECT_EQ(closes, 1);
  }
  // The write must be finished and successful before reopen() discards the store in memory,
  // because everything checked below has to come from the file.
  ASSERT_TRUE(qvtest::runTask(prefs().written()));
  reopen();

  const std::map<std::string, qv::Value> stored = prefs().snapshot();
  // Eleven setters lead to twelve keys. The extra one is midi_device_name, which Save looks up in
  // the loaded device list: id "2:0" gives "Keys Two". The automatic switch is stored as a word,
  // so false becomes "manual".
  const std::vector<std::pair<std::string, qv::Value>> expected = {
      {"local_sync_tolerance_ms", qv::Value(int64_t(120))},
      {"network_sync_tolerance_ms", qv::Value(int64_t(190))},
      {"sync_tolerance_mode", qv::Value(std::string("manual"))},
      {"sync_aggressiveness", qv::Value(std::string("relaxed"))},
      {"launch_at_login", qv::Value(true)},
      {"auto_go_live", qv::Value(std::string("controller"))},
      {"live_fade_transitions", qv::Value(false)},
      {"looping_mode", qv::Value(std::string("standard"))},
      {"midi_enabled", qv::Value(true)},
      {"midi_device_id", qv::Value(std::string("2:0"))},
      {"midi_device_name", qv::Value(std::string("Keys Two"))},
      {"midi_led_feedback", qv::Value(false)},
  };
  for (const auto& [key, value] : expected) {
    // This has to be an ASSERT, since at() on the next line throws for an absent key. The loop
    // checks only the listed keys; further keys in the store do not fail it.
    ASSERT_TRUE(stored.count(key)) << key;
    EXPECT_EQ(stored.at(key), value) << key;
  }
  EXPECT_TRUE(QFileInfo::exists(entry())) << "launch at login wrote the autostart entry";

  // Reading through a new model covers the opposite direction, from stored words and numbers back
  // to the enums and flags the dialog shows.
  auto again = open();
  EXPECT_FALSE(again->liveFadeTransitions());
  EXPECT_EQ(again->loopingMode(), "standard");
  EXPECT_FALSE(again->isAutomaticMode());
  EXPECT_EQ(again->aggressiveness(), SyncAggressiveness::relaxed);
  EXPECT_EQ(again->localTolerance(), 120);
  EXPECT_EQ(again->networkTolerance(), 190);
  EXPECT_TRUE(again->launchAtLogin());
  EXPECT_EQ(again->autoGoLiveMode(), AutoGoLiveMode::controller);
  EXPECT_TRUE(again->midiEnabled());
  EXPECT_EQ(again->midiDeviceId(), QString("2:0"));
  EXPECT_FALSE(again->midiLedFeedback());
}

TEST_F(PreferencesTest, ResetToDefaultsWritesNothingUntilSaveThenTheDefaultsAndUndoesMidiAndLaunchAtLogin) {
  {
    // The first save moves the settings away from their defaults, connects a device and writes the
    // autostart entry, so that the second save has something to undo in each of these places.
    auto m = open();
    m->setAutomaticMode(false);
    m->setLocalTolerance(200);
    m->setLaunchAtLogin(true);
    m->setMidiEnabled(true);
    m->setMidiDeviceId(QString("1:0"));
    m->setLiveFadeTransitions(false);
    qvtest::runTask(m->save());
  }
  // These two preconditions give the closing checks their meaning: without an entry and a
  // connection here, "removed" and "disconnected" would hold even if the second save did nothing.
  ASSERT_TRUE(QFileInfo::exists(entry()));
  ASSERT_EQ(midi.connectedId, QString("1:0"));
  // The language goes straight through the notifier into the store, outside the model's Save. It
  // must be set before the snapshot is taken, as the snapshot is compared whole after
  // resetToDefaults().
  locale->setLocale(L10nLocale("de"));
  const auto before = prefs().snapshot();

  auto m = open();
  m->resetToDefaults();
  EXPECT_EQ(prefs().snapshot(), before) << "reset to defaults alone writes nothing";
  EXPECT_EQ(locale->state(), L10nLocale("de")) << "the language is left alone";

  // Drops what the first save and the opening of this model wrote into the journal, leaving only
  // the calls of the second save.
  midi.journal.clear();
  qvtest::runTask(m->save());
  CloudPreferences cloud = prefs().cloud();
  LocalPreferences local = prefs().local();
  EXPECT_EQ(cloud.localSyncToleranceMs(), 30);
  EXPECT_EQ(cloud.networkSyncToleranceMs(), 50);
  EXPECT_EQ(cloud.syncToleranceMode(), "automatic");
  EXPECT_EQ(cloud.syncAggressiveness(), "balanced");
  EXPECT_TRUE(cloud.liveFadeTransitions());
  EXPECT_FALSE(local.launchAtLogin());
  EXPECT_EQ(local.autoGoLiveMode(), AutoGoLiveMode::off);
  EXPECT_EQ(local.loopingMode(), "seamless");
  EXPECT_FALSE(local.midiEnabled());
  EXPECT_TRUE(local.midiLedFeedback());
  // The device id and name have no default value to go back to, so their keys are removed instead
  // of being overwritten.
  EXPECT_FALSE(prefs().containsKey("midi_device_id"));
  EXPECT_FALSE(prefs().containsKey("midi_device_name"));
  EXPECT_EQ(local.locale(), std::optional<std::string>("de"));
  // Auto-reconnect is switched off before the disconnect. No "clear leds" comes first, because the
  // defaults have LED feedback on; the MIDI table below shows the clearing when feedback is off.
  EXPECT_EQ(midi.journal, QStringList({"reconnect none", "disconnect"}));
  EXPECT_FALSE(QFileInfo::exists(entry())) << "the autostart entry is removed";
}

// One row of the table below: raw values placed in the store, what the model makes of them when
// opened, and what a Save with no change by the user leaves behind.
struct StoredReading {
  const char* name;
  std::vector<std::pair<const char*, qv::Value>> stored;
  // What the copy shows, then what Save writes back.
  std::string loopingShown;
  // A missing mode counts as automatic, but a stored word that is not recognised counts as manual:
  // "auto" gives false here.
  bool automaticShown;
  SyncAggressiveness aggressivenessShown;
  int localShown;
  int networkShown;
  // Only the keys named here are compared after the save, so a row lists just those it is about.
  std::vector<std::pair<const char*, qv::Value>> savedAs;
};

class StoredValues : public PreferencesTest, public ::testing::WithParamInterface<StoredReading> {};

TEST_P(StoredValues, AreShownAndSavedBackAsTheDialogOffersThem) {
  const StoredReading& c = GetParam();
  // setRaw puts in values that the dialog itself does not offer, such as a tolerance of 3 or the
  // mode "auto". They must be in the store before open(), so that the model finds them when it
  // reads its settings.
  for (const auto& [key, value] : c.stored) prefs().setRaw(key, value);
  auto m = open();
  EXPECT_EQ(m->loopingMode(), c.loopingShown);
  EXPECT_EQ(m->isAutomaticMode(), c.automaticShown);
  EXPECT_EQ(m->aggressiveness(), c.aggressivenessShown);
  EXPECT_EQ(m->localTolerance(), c.localShown);
  EXPECT_EQ(m->networkTolerance(), c.networkShown);
  // Nothing is changed between opening and saving, so any difference between stored and savedAs
  // comes from the reading itself: a stored 44 is shown as 40 and saved as 40.
  qvtest::runTask(m->save());
  for (const auto& [key, value] : c.savedAs) EXPECT_EQ(prefs().getRaw(key), value) << key;
}

// The explicit std::string settles which type the value holds, instead of leaving that to the
// conversion of a character pointer. The helper below does the same for 64-bit integers, the type
// the tolerances are stored in.
qv::Value S(const char* s) { return qv::Value(std::string(s)); }
qv::Value I(int64_t i) { return qv::Value(i); }

// Unknown words are not treated alike. "seamlessNoAudio" is mapped to "seamless" and rewritten,
// "pingpong" is kept and saved unchanged, the mode "auto" turns into "manual", and the
// aggressiveness "extreme" falls back to "balanced". Tolerances are rounded to tens and held
// within 10 to 200: 3 gives 10, 5000 gives 200, 44 gives 40 and 45 gives 50. The last argument
// names each case after its row, so row names must be unique and hold only letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Preferences, StoredValues,
    ::testing::Values(StoredReading{"OlderSeamlessNames",
                                    {{"looping_mode", S("seamlessNoAudio")}},
                                    "seamless",
                                    true,
                                    SyncAggressiveness::balanced,
                                    30,
                                    50,
                                    {{"looping_mode", S("seamless")}}},
                      StoredReading{"UnknownLoopingModeIsKept",
                                    {{"looping_mode", S("pingpong")}},
                                    "pingpong",
                                    true,
                                    SyncAggressiveness::balanced,
                                    30,
                                    50,
                                    {{"looping_mode", S("pingpong")}}},
                      StoredReading{"UnknownModeAndAggressiveness",
                                    {{"sync_tolerance_mode", S("auto")}, {"sync_aggressiveness", S("extreme")}},
                                    "seamless",
                                    false,
                                    SyncAggressiveness::balanced,
                                    30,
                                    50,
                                    {{"sync_tolerance_mode", S("manual")}, {"sync_aggressiveness", S("balanced")}}},
                      StoredReading{"StrictAutomatic",
                                    {{"sync_tolerance_mode", S("automatic")}, {"sync_aggressiveness", S("strict")}},
                                    "seamless",
                                    true,
                                    SyncAggressiveness::strict,
                                    30,
                                    50,
                                    {{"sync_aggressiveness", S("strict")}}},
                      StoredReading{"TolerancesOutsideTheSlidersTakeTheNearestStop",
                                    {{"local_sync_tolerance_ms", I(3)}, {"network_sync_tolerance_ms", I(5000)}},
                                    "seamless",
                                    true,
                                    SyncAggressiveness::balanced,
                                    10,
                                    200,
                                    {{"local_sync_tolerance_ms", I(10)}, {"network_sync_tolerance_ms", I(200)}}},
                      StoredReading{"TolerancesBetweenStops",
                                    {{"local_sync_tolerance_ms", I(44)}, {"network_sync_tolerance_ms", I(45)}},
                                    "seamless",
                                    true,
                                    SyncAggressiveness::balanced,
                                    40,
                                    50,
                                    {{"local_sync_tolerance_ms", I(40)}, {"network_sync_tolerance_ms", I(50)}}}),
    [](const ::testing::TestParamInfo<StoredReading>& info) { return std::string(info.param.name); });

TEST_F(PreferencesTest, ManualTolerancesOnlyTakeMultiplesOfTenFromTenTo200) {
  // Halves round up: 14.9 stays at 10 while 15 becomes 20, and 195 becomes 200. Values beyond the
  // ends take the nearest end, so 0 and -40 give 10, and 201 and 1e9 give 200.
  const std::vector<std::pair<double, int>> cases = {{0, 10},    {9.4, 10},  {14.9, 10}, {15, 20},  {104.6, 100},
                                                     {195, 200}, {200, 200}, {201, 200}, {-40, 10}, {1e9, 200}};
  auto m = open();
  for (const auto& [in, out] : cases) {
    m->setLocalTolerance(in);
    EXPECT_EQ(m->localTolerance(), out) << in;
  }
}

TEST_F(PreferencesTest, LaunchAtLoginShowsTheEntryAndAFailedChangeIsRevertedLoggedAndReported) {
  // The entry exists though the setting says off: the switch shows the entry.
  ASSERT_TRUE(autoStart->enable());
  // The service wrote the entry without touching the setting, so the two now disagree on purpose:
  // entry present, setting off.
  prefs().local().setLaunchAtLogin(false);
  {
    auto m = open();
    EXPECT_TRUE(m->launchAtLogin());
    // The entry disappears after the model has read it, so the model still believes launch at
    // login is on. Save must not skip the service merely because the switch was not moved.
    QFile::remove(entry());
    qvtest::runTask(m->save());  // unchanged and on: the entry is written again
    EXPECT_TRUE(QFileInfo::exists(entry()));
    EXPECT_TRUE(prefs().local().launchAtLogin());
  }

  // Enabling fails: the autostart folder cannot be made (a file stands where it would be).
  QFile blocker(root() + "/blocked");
  // Opening for writing is what creates the file. With a plain file at "blocked", no folder
  // "blocked/autostart" can be made below it, so enable() has to fail.
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  // This replaces the service object, and ports() hands out a plain pointer to it. The service
  // must therefore be swapped before open(), and the previous model, which pointed to the old one,
  // has already gone with its block.
  makeAutoStart(root() + "/blocked/autostart");
  prefs().local().setLaunchAtLogin(false);
  // Created after the first, successful save, so the counts below cover only the two failing
  // changes.
  qvtest::RecordingLogSink log;
  auto m = open();
  ASSERT_FALSE(m->launchAtLogin());
  // A second, unrelated setting is changed as well, to show that the revert concerns launch at
  // login alone and does not take back the whole save.
  m->setLaunchAtLogin(true);
  m->setLiveFadeTransitions(false);
  midi.journal.clear();
  qvtest::runTask(m->save());
  EXPECT_FALSE(prefs().local().launchAtLogin()) << "the stored value is reverted";
  EXPECT_FALSE(prefs().cloud().liveFadeTransitions()) << "the other settings stay written";
  EXPECT_EQ(log.count("Failed to enable auto-start, reverted preference"), 1);
  // contains() compares whole journal lines. The line without a suffix therefore also shows that
  // the failure was neither of the two kinds in which an existing entry is kept.
  EXPECT_TRUE(midi.journal.contains("alert auto-start failed"));
  // One close from the first save and one from this one: a failed autostart change does not hold
  // the dialog open, unlike a failed write of the settings.
  EXPECT_EQ(closes, 2) << "the dialog closes after the alert";

  // Disabling fails: something that cannot be deleted as a file stands at the entry's path.
  makeAutoStart(autostartDir);
  // The entry from the first part is still there and must go first, as a folder cannot be made
  // where a file stands. The folder then gets a subfolder, so it is not empty either.
  QFile::remove(entry());
  ASSERT_TRUE(QDir().mkpath(entry() + "/inside"));
  prefs().local().setLaunchAtLogin(true);
  // A new model is needed for the new service; the earlier m still points to the replaced one and
  // must not be used from here on.
  auto d = open();
  d->setLaunchAtLogin(false);
  qvtest::runTask(d->save());
  // The revert works in this direction too: the user switched it off, the entry could not be
  // removed, and the stored value goes back to true.
  EXPECT_TRUE(prefs().local().launchAtLogin());
  EXPECT_EQ(log.count("Failed to disable auto-start, reverted preference"), 1);
}

// One row of the MIDI table: the dialog's choices and the connection before Save, then the exact
// calls in order, the connection afterwards and the stored device name. An empty chosen means no
// device is selected.
struct MidiSave {
  const char* name;
  bool enabled;
  std::optional<QString> chosen;
  bool ledFeedback;
  std::optional<QString> connectedBefore;
  QStringList journal;
  std::optional<QString> connectedAfter;
  std::optional<std::string> storedName;
};

class MidiSaves : public PreferencesTest, public ::testing::WithParamInterface<MidiSave> {};

TEST_P(MidiSaves, TurnTheChoiceIntoTheConnection) {
  const MidiSave& c = GetParam();
  // Written straight into the fake, as if the device had been connected before the dialog was
  // opened, so that no connect call appears in the journal.
  midi.connectedId = c.connectedBefore;
  auto m = open();
  m->setMidiEnabled(c.enabled);
  m->setMidiDeviceId(c.chosen);
  m->setMidiLedFeedback(c.ledFeedback);
  // Opening the model has already put its device listing into the journal. Clearing it here leaves
  // the calls of Save alone for the exact comparison.
  midi.journal.clear();
  qvtest::runTask(m->save());
  EXPECT_EQ(midi.journal, c.journal);
  EXPECT_EQ(midi.connectedId, c.connectedAfter);
  EXPECT_EQ(prefs().local().midiDeviceName(), c.storedName);
  // The chosen id is stored even with MIDI switched off or the device unplugged; only an empty
  // choice leaves no id.
  EXPECT_EQ(prefs().local().midiDeviceId(),
            c.chosen ? std::optional<std::string>(c.chosen->toStdString()) : std::nullopt);
}

// The reconnect name is looked up in the device list by the chosen id. "2:0" gives "Keys Two",
// while "9:0" is not listed, so the call carries no name, none is stored, and connect fails. With
// MIDI off, the name is still stored but reconnect gets none. A chosen device that is already
// connected causes no connect call, and replacing one causes connect without a disconnect before
// it. LEDs are cleared only if feedback is off and a device is connected, and then first, while
// the connection still stands.
INSTANTIATE_TEST_SUITE_P(Preferences, MidiSaves,
                         ::testing::Values(MidiSave{"OffDisconnectsWhatTheMainScreenConnected",
                                                    false,
                                                    QString("1:0"),
                                                    true,
                                                    QString("1:0"),
                                                    {"reconnect none", "disconnect"},
                                                    std::nullopt,
                                                    std::string("Pad One")},
                                           MidiSave{"OnWithoutADeviceDisconnects",
                                                    true,
                                                    std::nullopt,
                                                    true,
                                                    QString("1:0"),
                                                    {"reconnect none", "disconnect"},
                                                    std::nullopt,
                                                    std::nullopt},
                                           MidiSave{"TheConnectedDeviceIsLeftAsItIs",
                                                    true,
                                                    QString("1:0"),
                                                    true,
                                                    QString("1:0"),
                                                    {"reconnect Pad One"},
                                                    QString("1:0"),
                                                    std::string("Pad One")},
                                           MidiSave{"AnotherDeviceConnectedIsReplaced",
                                                    true,
                                                    QString("2:0"),
                                                    true,
                                                    QString("1:0"),
                                                    {"reconnect Keys Two", "connect 2:0"},
                                                    QString("2:0"),
                                                    std::string("Keys Two")},
                                           MidiSave{"AnUnpluggedChoiceKeepsItsIdForgetsItsNameAndFailsToConnect",
                                                    true,
                                                    QString("9:0"),
                                                    true,
                                                    std::nullopt,
                                                    {"reconnect none", "connect 9:0"},
                                                    std::nullopt,
                                                    std::nullopt},
                                           MidiSave{"FeedbackOffDarkensThePadsBeforeDisconnecting",
                                                    false,
                                                    QString("1:0"),
                                                    false,
                                                    QString("1:0"),
                                                    {"clear leds force=true", "reconnect none", "disconnect"},
                                                    std::nullopt,
                                                    std::string("Pad One")},
                                           MidiSave{"FeedbackOffWithNothingConnectedClearsNothing",
                                                    true,
                                                    QString("1:0"),
                                                    false,
                                                    std::nullopt,
                                                    {"reconnect Pad One", "connect 1:0"},
                                                    QString("1:0"),
                                                    std::string("Pad One")}),
                         [](const ::testing::TestParamInfo<MidiSave>& info) { return std::string(info.param.name); });

TEST_F(PreferencesTest, TheDeviceListIsLoadedOnOpenAndOnRefreshInitialisingOnlyWhenNothingIsConnected) {
  // Built by hand instead of with open(), because open() already runs start() and the loading
  // state before it could not be seen.
  auto m = std::make_unique<PreferencesModel>(ports());
  EXPECT_TRUE(m->isLoadingMidiDevices());
  qvtest::runTask(m->start());
  EXPECT_FALSE(m->isLoadingMidiDevices());
  EXPECT_EQ(m->midiDevices(), midi.devices);
  EXPECT_EQ(midi.journal, QStringList({"initialize", "getDevices"}));

  // With a device connected, a refresh must only list the devices and not initialise again. The
  // added third device shows that the new list really replaced the old one.
  midi.connectedId = QString("1:0");
  midi.devices.push_back({"3:0", "Late Arrival"});
  midi.journal.clear();
  qvtest::runTask(m->refreshMidiDevices());
  EXPECT_EQ(midi.journal, QStringList({"getDevices"}));
  EXPECT_EQ(m->midiDevices().size(), 3u);
  m->setMidiDeviceId(QString("3:0"));
  EXPECT_EQ(m->shownMidiDevice(), QString("3:0"));
  // The choice itself is accepted, but the shown device is empty as long as the id is not in the
  // list, so the drop-down does not point at an entry it lacks.
  m->setMidiDeviceId(QString("7:7"));
  EXPECT_EQ(m->shownMidiDevice(), std::nullopt) << "a device not in the list shows the hint";

  // A list that arrives after the dialog closed changes nothing.
  m->markClosed();
  // The fake now returns an empty list. If the closed model still took it over, the size would be
  // 0; the 3 shows that the result was dropped.
  midi.devices.clear();
  qvtest::runTask(m->refreshMidiDevices());
  EXPECT_EQ(m->midiDevices().size(), 3u);
}

TEST_F(PreferencesTest, TheLanguageListAndChoosingALanguageStoresItAtOnce) {
  auto m = open();
  const std::unique_ptr<AppLocalizations> en = lookupAppLocalizations(L10nLocale("en"));
  const std::vector<LanguageChoice> choices = m->languageChoices(*en);
  // The count is 50 languages plus "Automatic", which comes first and carries no locale.
  ASSERT_EQ(choices.size(), 51u);
  EXPECT_EQ(choices.front().locale, std::nullopt);
  EXPECT_EQ(choices.front().label, "Automatic");
  EXPECT_EQ(choices[1].label, "Bahasa Indonesia");
  EXPECT_EQ(choices.back().label, QString::fromUtf8("한국어"));
  // Starts at 2 because each step looks back by one and "Automatic" at index 0 stands outside the
  // sorting. QString compares by character code, not by the rules of a language, which is why
  // Latin names come first and the Korean one last. The strict comparison also rules out two equal
  // labels.
  for (size_t i = 2; i < choices.size(); ++i) EXPECT_LT(choices[i - 1].label, choices[i].label);
  // Returns an empty string for a locale that is not offered, so that a lost language shows up as
  // a failed comparison.
  auto labelOf = [&](const L10nLocale& l) {
    for (const LanguageChoice& c : choices)
      if (c.locale == l) return c.label;
    return QString();
  };
  EXPECT_EQ(labelOf(L10nLocale("sr")), QString::fromUtf8("Српски"));
  // The script is the third argument, with the country left empty. It alone separates the two
  // Serbian entries, and it reappears in the stored form "sr_Latn" below.
  EXPECT_EQ(labelOf(L10nLocale("sr", {}, "Latn")), "Srpski");
  EXPECT_EQ(labelOf(L10nLocale("zh", "TW")), QString::fromUtf8("繁體中文"));
  // A locale without a known name is shown by its codes joined with an underscore.
  EXPECT_EQ(PreferencesModel::localeDisplayName(L10nLocale("xx", "YY")), "xx_YY");

  // No save() follows: the language is stored by the choice itself, unlike the other settings of
  // the model.
  m->chooseLanguage(L10nLocale("sr", {}, "Latn"));
  EXPECT_EQ(m->currentLanguage(), L10nLocale("sr", {}, "Latn"));
  EXPECT_EQ(prefs().local().locale(), std::optional<std::string>("sr_Latn"));
  m->chooseLanguage(std::nullopt);
  EXPECT_FALSE(prefs().containsKey("locale")) << "Automatic removes the choice";

  // A choice the store cannot write goes back, and the dialog says why as after a Save: this run
  // and the next start agree.
  m->chooseLanguage(L10nLocale("fr"));
  // French must have reached the file before the disk fills up. Otherwise its own write could be
  // the one that fails, and there would be no stored language to go back to.
  ASSERT_TRUE(qvtest::runTask(prefs().written()));
  qvtest::fillTheDisk();
  // The failed write may be known before the call returns (the writer thread is quick to fail),
  // so the language is only checked once the failure is in.
  m->chooseLanguage(L10nLocale("de"));
  ASSERT_TRUE(qvtest::waitFor([&]() { return m->failure().has_value(); }));
  EXPECT_EQ(*m->failure(), (PreferencesFailure{PreferencesFailure::Action::save, ENOSPC}));
  // The two getters part here. currentLanguage() is the language in force, which went back to
  // French, while shownLanguage() is the choice the drop-down keeps displaying.
  EXPECT_EQ(m->currentLanguage(), L10nLocale("fr"));
  EXPECT_EQ(m->shownLanguage(), L10nLocale("de")) << "the choice is still shown, as the failure text says";
  EXPECT_EQ(prefs().local().locale(), std::optional<std::string>("fr"));
  ASSERT_TRUE(qvtest::runTask(prefs().written()));
  reopen();
  EXPECT_EQ(prefs().local().locale(), std::optional<std::string>("fr"));
}

TEST_F(PreferencesTest, TheApplicationResetAsksFirstThenEmptiesTheStoreAndEndsTheProcessLast) {
  ASSERT_TRUE(autoStart->enable());
  // A key that does not belong to the dialog's settings, to show that the reset empties the whole
  // store and not only what the dialog edits.
  prefs().setString("schedule_data", "{}");
  prefs().local().setLaunchAtLogin(true);
  const auto before = prefs().snapshot();

  // The answer is read at the moment the question is asked, so changing this member between the
  // two calls is enough to refuse first and agree later with the same model.
  confirmAnswer = false;
  auto m = open();
  midi.journal.clear();
  qvtest::runTask(m->resetApplication());
  EXPECT_EQ(midi.journal, QStringList({"confirm reset"}));
  EXPECT_EQ(prefs().snapshot(), before);
  EXPECT_TRUE(QFileInfo::exists(entry()));

  confirmAnswer = true;
  midi.journal.clear();
  qvtest::runTask(m->resetApplication());
  // The order is the point: the exit must come last, since in the real program nothing after it
  // would run. Here the exit is only recorded, which lets the checks below go on.
  EXPECT_EQ(midi.journal, QStringList({"confirm reset", "delete logs", "clean exit", "exit 0"}));
  EXPECT_FALSE(QFileInfo::exists(entry()));
  reopen();
  EXPECT_TRUE(prefs().snapshot().empty()) << "the next start finds an empty store";
}

TEST_F(PreferencesTest, AResetThatCannotEmptyTheStoreStopsBeforeAnythingElse) {
  ASSERT_TRUE(autoStart->enable());
  auto m = open();
  PreferencesService::resetForTests();  // the store is closed: nothing can be emptied
  midi.journal.clear();
  qvtest::runTask(m->resetApplication());
  // The question has been answered with yes, yet no log deletion, clean exit or exit follows. The
  // entry that is still there shows that emptying the store comes before removing it.
  EXPECT_EQ(midi.journal, QStringList({"confirm reset"}));
  EXPECT_TRUE(QFileInfo::exists(entry()));
  // The same field that carries a system error such as ENOSPC elsewhere carries one of the store's
  // own codes here, as no write to a disk was attempted.
  ASSERT_TRUE(m->failure().has_value());
  EXPECT_EQ(*m->failure(),
            (PreferencesFailure{PreferencesFailure::Action::reset, PreferencesService::kNotBackedByFile}));
}

// A Save whose settings cannot reach the disk: the dialog says why and stays open with the
// operator's choices, and memory, the file, MIDI and the autostart entry stay as they were, so
// neither this run nor the next start shows what was not saved. With space again, Save goes through.
TEST_F(PreferencesTest, ASaveOnAFullDiskSaysWhyStaysOpenAndChangesNothing) {
  // A stored 60 is neither the default 30 nor the 120 chosen below, so the comparison with the
  // snapshot tells a true return to the previous value from a fall back to the default.
  prefs().cloud().setLocalSyncToleranceMs(60);
  const auto before = prefs().snapshot();
  auto m = open();
  m->setLiveFadeTransitions(false);
  m->setLoopingMode("standard");
  m->setAutomaticMode(false);
  m->setLocalTolerance(120);
  m->setLaunchAtLogin(true);
  m->setMidiEnabled(true);
  m->setMidiDeviceId(QString("2:0"));
  qvtest::fillTheDisk();
  midi.journal.clear();
  qvtest::RecordingLogSink log;
  qvtest::runTask(m->save());

  EXPECT_EQ(closes, 0) << "the dialog stays open";
  // The saving state must end on failure too, as the same model is saved again further down.
  EXPECT_FALSE(m->isSaving());
  ASSERT_TRUE(m->failure().has_value());
  EXPECT_EQ(*m->failure(), (PreferencesFailure{PreferencesFailure::Action::save, ENOSPC}));
  const std::unique_ptr<AppLocalizations> en = lookupAppLocalizations(L10nLocale("en"));
  EXPECT_EQ(PreferencesModel::failureText(*m->failure(), *en),
            "The settings could not be saved: no space left on the device. Nothing was changed, and your choices "
            "are still shown here.");
  const std::unique_ptr<AppLocalizations> de = lookupAppLocalizations(L10nLocale("de"));
  // The text is put together from two translations, the sentence for the failed action and the
  // reason within it. The English case above checks the full wording, this one that both parts
  // follow the language passed in.
  EXPECT_EQ(PreferencesModel::failureText(*m->failure(), *de), de->prefs_saveFailed(de->error_noSpaceLeft()));
  EXPECT_FALSE(m->liveFadeTransitions());
  EXPECT_EQ(m->loopingMode(), "standard");
  EXPECT_EQ(m->localTolerance(), 120);
  EXPECT_TRUE(m->launchAtLogin());
  EXPECT_EQ(prefs().snapshot(), before) << "memory holds what the file holds";
  // The fixture's alerts go into the same journal, so an empty one rules out both MIDI calls and
  // an autostart alert. Save must therefore have its settings written before it acts on anything
  // outside the store.
  EXPECT_TRUE(midi.journal.isEmpty()) << midi.journal.join(", ").toStdString();
  EXPECT_FALSE(QFileInfo::exists(entry())) << "no autostart entry for a setting that was not saved";
  EXPECT_EQ(log.count("Settings not saved: no space left on the device; the previous settings stay in force"), 1);
  ASSERT_TRUE(qvtest::runTask(prefs().written()));
  const QString storeFile = prefs().storePath();
  reopen();
  EXPECT_EQ(prefs().snapshot(), before) << "the next start finds the old settings";

  // The model has outlived the reopened store and still holds the choices made above, so this save
  // needs no setter calls. Closing once in total confirms that the failed attempt did not ask to
  // close.
  qvtest::runTask(m->save());
  EXPECT_EQ(closes, 1);
  EXPECT_FALSE(m->failure().has_value());
  EXPECT_TRUE(QFileInfo::exists(entry()));
  EXPECT_EQ(midi.connectedId, QString("2:0"));
  ASSERT_TRUE(qvtest::runTask(prefs().written()));
  reopen();
  EXPECT_FALSE(prefs().cloud().liveFadeTransitions());
  EXPECT_EQ(prefs().cloud().localSyncToleranceMs(), 120);
  EXPECT_TRUE(prefs().local().launchAtLogin());
}

// Another instance takes the data folder while a Save waits for its write: the store stops
// writing, and the dialog gives the reason the status bar gives (in German, as the operator reads
// both), not "not saved this run". So does a reset asked for afterwards.
TEST_F(PreferencesTest, ASaveCutShortByAnotherInstanceSaysWhatTheStatusBarSays) {
  auto m = open();
  m->setLocalTolerance(120);
  // A QCoro task starts running as soon as it is called, so save() has already gone as far as its
  // first wait when it returns. The task is kept in a variable to let the store be stopped in
  // between and to finish it afterwards.
  QCoro::Task<void> save = m->save();  // waits for its write
  prefs().stopWriting();
  qvtest::runTask(std::move(save));

  // The status bar's code is checked first, because the comparison below is only worth something
  // if the store really stopped for this reason.
  ASSERT_EQ(prefs().saveError(), PreferencesService::kWritingStopped);
  ASSERT_TRUE(m->failure().has_value());
  const std::unique_ptr<AppLocalizations> de = lookupAppLocalizations(L10nLocale("de"));
  // The expected text is built with the function that turns the store's error code into words, so
  // the dialog and the status bar cannot drift apart unnoticed.
  const QString statusBarReason = saveErrorReason(prefs().saveError(), *de);
  EXPECT_EQ(statusBarReason, de->error_anotherInstanceUsesDataFolder());
  EXPECT_EQ(PreferencesModel::failureText(*m->failure(), *de), de->prefs_saveFailed(statusBarReason));

  confirmAnswer = true;
  // The stopped store stays stopped, so the reset meets the same reason, this time inside the
  // sentence for a failed reset.
  qvtest::runTask(m->resetApplication());
  ASSERT_TRUE(m->failure().has_value());
  EXPECT_EQ(PreferencesModel::failureText(*m->failure(), *de), de->prefs_resetFailed(statusBarReason));
}

// The application reset whose emptied store cannot reach the disk: it stops before anything else,
// every setting is back in memory as the file still holds it (both namespaces, whatever demo mode
// says), and the dialog says why.
TEST_F(PreferencesTest, AResetOnAFullDiskStopsSaysWhyAndKeepsEverySetting) {
  ASSERT_TRUE(autoStart->enable());
  prefs().setString("schedule_data", "{}");
  prefs().setInt("display_mode", 1);
  // Switching demo mode on between the two writes sends the second one to a key of its own:
  // display_mode keeps 1 and fake_display_mode gets 2. The ASSERT below makes sure that both
  // really exist before the reset is tried.
  prefs().setDemoMode(true);
  prefs().setInt("display_mode", 2);
  const auto before = prefs().snapshot();
  ASSERT_TRUE(before.count("fake_display_mode"));
  auto m = open();
  qvtest::fillTheDisk();
  midi.journal.clear();
  qvtest::runTask(m->resetApplication());
  EXPECT_EQ(midi.journal, QStringList({"confirm reset"}));
  ASSERT_TRUE(m->failure().has_value());
  EXPECT_EQ(*m->failure(), (PreferencesFailure{PreferencesFailure::Action::reset, ENOSPC}));
  const std::unique_ptr<AppLocalizations> en = lookupAppLocalizations(L10nLocale("en"));
  EXPECT_EQ(PreferencesModel::failureText(*m->failure(), *en),
            "Quorvel was not reset, because the settings could not be cleared: no space left on the device. "
            "Nothing was deleted.");
  // Demo mode is still on here, so a restore that went through the current mode only would lose or
  // mix up one of the two display modes. The snapshot compares all keys at once, and the same is
  // repeated below from the file.
  EXPECT_EQ(prefs().snapshot(), before);
  EXPECT_TRUE(QFileInfo::exists(entry()));
  ASSERT_TRUE(qvtest::runTask(prefs().written()));
  reopen();
  EXPECT_EQ(prefs().snapshot(), before);
}

// In the dialog: Save and the reset on a full disk show why they stopped, the dialog stays open,
// and neither is recorded as a crash.
TEST_F(PreferencesTest, TheDialogShowsWhySaveAndResetStoppedAndRecordsNoCrash) {
  QWidget window;
  LocalizationScope::install(&window, L10nLocale("en"), ScopeReach::application);
  auto* dialog = new PreferencesDialog(&window, ports());
  dialog->show();
  // The label is looked up at every call instead of being kept, because the dialog redraws its
  // content and an earlier pointer might no longer be valid. No label at all counts as no failure.
  auto failureText = [dialog]() {
    auto* text = dialog->findChild<QLabel*>("prefsFailureText");
    return text ? text->text() : QString();
  };
  // The dialog's content is not assumed to be there right after show(), so the test waits for the
  // button it is going to click.
  ASSERT_TRUE(qvtest::waitFor([&]() { return dialog->findChild<QPushButton*>("prefsSave") != nullptr; }));
  EXPECT_EQ(failureText(), QString());
  qvtest::RecordingLogSink log;
  const std::unique_ptr<AppLocalizations> en = lookupAppLocalizations(L10nLocale("en"));

  qvtest::fillTheDisk();
  dialog->findChild<QPushButton*>("prefsSave")->click();
  ASSERT_TRUE(qvtest::waitFor([&]() { return !failureText().isEmpty(); }));
  EXPECT_EQ(failureText(), en->prefs_saveFailed(en->error_noSpaceLeft()));
  EXPECT_TRUE(dialog->isVisible());

  // Called again before each action that is meant to fail. The last Save in this test goes without
  // it and succeeds.
  qvtest::fillTheDisk();
  dialog->findChild<QPushButton*>("prefsResetApp")->click();
  const QString resetFailed = en->prefs_resetFailed(en->error_noSpaceLeft());
  // The result is not asserted on purpose. The wait ends with either outcome, the failure text or
  // a recorded crash, and the checks after it tell which one it was.
  qvtest::waitFor([&]() { return failureText() == resetFailed || log.countConsoleStartingWith("[CRASH]") > 0; });
  EXPECT_EQ(log.countConsoleStartingWith("[CRASH]"), 0) << "an expected failure is no crash";
  EXPECT_EQ(failureText(), resetFailed);
  // The fixture's close counter is attached only to models made by open(), so here the visibility
  // of the dialog shows whether it stayed open.
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_FALSE(midi.journal.contains("exit 0"));

  // A language that cannot be stored: the dialog says so as after a Save, in the language that
  // stays, and as it says, the choice is still shown; the next Save stores it with the rest.
  qvtest::fillTheDisk();
  auto* language = dialog->findChild<QComboBox*>("prefsLanguage");
  const int german = language->findText("Deutsch");
  ASSERT_GE(german, 0);
  language->setCurrentIndex(german);
  // Qt emits activated only when a user picks an entry, not on setCurrentIndex, so the test has to
  // send the signal itself.
  emit language->activated(german);
  // The label still shows the failed reset at this point, so waiting for the text of a failed save
  // cannot be satisfied by an old message.
  ASSERT_TRUE(qvtest::waitFor([&]() { return failureText() == en->prefs_saveFailed(en->error_noSpaceLeft()); }));
  qvtest::drainEvents();  // the redraw after the failure
  // Looked up again, because the redraw may have replaced the drop-down that was used above.
  EXPECT_EQ(dialog->findChild<QComboBox*>("prefsLanguage")->currentText(), "Deutsch");
  EXPECT_EQ(dialog->findChild<QPushButton*>("prefsSave")->text(), en->label_save()) << "the language in force stays";
  EXPECT_EQ(locale->state(), std::nullopt);
  EXPECT_EQ(prefs().local().locale(), std::nullopt);
  dialog->findChild<QPushButton*>("prefsSave")->click();
  ASSERT_TRUE(qvtest::waitFor([&]() { return !dialog->isVisible(); }));
  // The language choice that failed earlier was still held by the dialog, and this Save put it in
  // force and stored it, without choosing it a second time.
  EXPECT_EQ(locale->state(), L10nLocale("de"));
  ASSERT_TRUE(qvtest::runTask(prefs().written()));
  EXPECT_EQ(prefs().local().locale(), std::optional<std::string>("de"));
}

// The dialog in a window whose language the locale notifier drives, as the main window's is.
TEST_F(PreferencesTest, ChoosingArabicInTheDialogRedrawsItsTextsRightToLeft) {
  QWidget window;
  // Dialogs are windows of their own: they take the application's direction, which the main
  // window's scope sets.
  LocalizationScope* scope = LocalizationScope::install(&window, L10nLocale("en"), ScopeReach::application);
  // Closes the loop from the dialog to its own texts: the choice changes the notifier, the
  // listener passes it to the scope, and the scope has the dialog redrawn. An empty locale,
  // meaning Automatic, is taken as English here.
  qv::Subscription follow = locale->addListener(
      [scope](const auto&, const auto& next) { scope->setLocale(next.value_or(L10nLocale("en"))); });
  auto* dialog = new PreferencesDialog(&window, ports());
  dialog->show();
  auto saveText = [dialog]() {
    auto* save = dialog->findChild<QPushButton*>("prefsSave");
    return save ? save->text() : QString();
  };
  ASSERT_TRUE(qvtest::waitFor([&]() { return saveText() == "Save"; }));
  const std::unique_ptr<AppLocalizations> ar = lookupAppLocalizations(L10nLocale("ar"));

  auto* language = dialog->findChild<QComboBox*>("prefsLanguage");
  ASSERT_NE(language, nullptr);
  const int arabic = language->findText(QString::fromUtf8("العربية"));
  ASSERT_GE(arabic, 0);
  language->setCurrentIndex(arabic);
  emit language->activated(arabic);

  // The redraw does not have to be finished when the signal returns. Once the button carries the
  // Arabic label, the title and the direction can be checked directly.
  ASSERT_TRUE(qvtest::waitFor([&]() { return saveText() == ar->label_save(); }));
  EXPECT_EQ(dialog->windowTitle(), ar->prefs_title());
  EXPECT_EQ(dialog->layoutDirection(), Qt::RightToLeft);
  EXPECT_EQ(prefs().local().locale(), std::optional<std::string>("ar"));
  auto* shown = dialog->findChild<QComboBox*>("prefsLanguage");
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->currentText(), QString::fromUtf8("العربية")) << "the drop-down follows the choice";

  // Cancel keeps the language; nothing else was saved.
  dialog->findChild<QPushButton*>("prefsCancel")->click();
  EXPECT_FALSE(dialog->isVisible());
  EXPECT_EQ(prefs().local().locale(), std::optional<std::string>("ar"));
  // The language was stored by the choice itself, while the absent tolerance key shows that Cancel
  // wrote none of the other settings.
  EXPECT_FALSE(prefs().containsKey("local_sync_tolerance_ms"));
  // The listener holds a plain pointer to the scope, and the notifier belongs to the fixture and
  // outlives this window, so the subscription must end before the window goes.
  follow.cancel();
  // The scope was installed for the whole application, so the right-to-left direction would
  // otherwise remain for the tests that run after this one in the same process.
  scope->setLocale(L10nLocale("en"));
}

}  // namespace
