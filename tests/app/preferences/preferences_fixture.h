// The preferences dialog's fixture: a real settings store in a per-test folder, a real autostart
// service writing into that folder, the real locale notifier, and a MIDI port fake that keeps a
// journal of what the dialog asked of it.
#pragma once

#include <QtCore/QStringList>
#include <memory>

#include "app/core/preferences/preferences_service.h"
#include "app/core/services/auto_start_service.h"
#include "app/features/dialogs/preferences_model.h"
#include "app/features/midi/domain/midi_device_port.h"
#include "app/features/midi/domain/midi_led_writer.h"
#include "app/l10n/locale_notifier.h"
#include "app/l10n/preferences_locale_store.h"
#include "support/full_disk.h"
#include "support/qv_test.h"

namespace prefstest {

using namespace quorvel;

// The MIDI service as the dialog sees it, writing every call the dialog makes into `journal`.
class JournalMidi : public MidiDevicePort, public MidiLedWriter {
 public:
  QStringList journal;
  std::vector<MidiDeviceInfo> devices{{"1:0", "Pad One"}, {"2:0", "Keys Two"}};
  std::optional<QString> connectedId;

  QCoro::Task<void> initialize() override {
    journal << "initialize";
    co_return;
  }
  QCoro::Task<std::vector<MidiDeviceInfo>> getDevices() override {
    journal << "getDevices";
    std::vector<MidiDeviceInfo> copy = devices;
    co_return copy;
  }
  QCoro::Task<bool> connect(QString deviceId) override {
    journal << "connect " + deviceId;
    for (const MidiDeviceInfo& d : devices)
      if (d.id == deviceId) {
        connectedId = deviceId;
        co_return true;
      }
    co_return false;
  }
  void disconnect() override {
    journal << "disconnect";
    connectedId.reset();
  }
  void enableAutoReconnect(std::optional<QString> name) override { journal << "reconnect " + name.value_or("none"); }
  std::optional<QString> connectedDeviceName() const override { return std::nullopt; }
  std::optional<QString> connectedDeviceId() const override { return connectedId; }
  bool isConnected() const override { return connectedId.has_value(); }
  bool isConnectionStable() const override { return isConnected(); }
  qv::Broadcast<bool>& connectionStream() override { return connections_; }
  QCoro::Task<void> updateLeds(std::vector<IntervalScene>, int) override { co_return; }
  QCoro::Task<void> clearAllLeds(bool force) override {
    journal << QString("clear leds force=%1").arg(force ? "true" : "false");
    co_return;
  }

 private:
  qv::Broadcast<bool> connections_;
};

class PreferencesTest : public qvtest::UserDirTest {
 protected:
  void SetUp() override {
    UserDirTest::SetUp();
    PreferencesService::resetForTests();
    ASSERT_TRUE(prefs().initialize());
    autostartDir = root() + "/autostart";
    makeAutoStart(autostartDir);
    localeStore = std::make_unique<PreferencesLocaleStore>(prefs());
    locale = std::make_unique<LocaleNotifier>(*localeStore);
  }
  void TearDown() override {
    locale.reset();
    PreferencesService::resetForTests();
    UserDirTest::TearDown();
  }
  static PreferencesService& prefs() { return PreferencesService::instance(); }
  void makeAutoStart(const QString& dir) {
    autoStart =
        std::make_unique<AutoStartService>([this]() { return root() + "/bin/quorvel"; }, [dir]() { return dir; });
  }
  QString entry() const { return autoStart->entryPath(); }

  PreferencesPorts ports() {
    PreferencesPorts p;
    p.prefs = &prefs();
    p.autoStart = autoStart.get();
    p.locale = locale.get();
    p.midi = &midi;
    p.midiLeds = &midi;
    p.showAutoStartFailed = [this](AutoStartFailure failure) -> QCoro::Task<void> {
      const char* kept = failure == AutoStartFailure::earlierEntryKept ? ", earlier entry kept"
                         : failure == AutoStartFailure::otherEntryKept ? ", another program's entry kept"
                                                                       : "";
      midi.journal << QString("alert auto-start failed") + kept;
      co_return;
    };
    p.confirmReset = [this]() -> QCoro::Task<bool> {
      midi.journal << "confirm reset";
      co_return confirmAnswer;
    };
    p.deleteAllLogs = [this]() { midi.journal << "delete logs"; };
    p.markCleanExit = [this]() { midi.journal << "clean exit"; };
    p.exitProcess = [this](int code) { midi.journal << QString("exit %1").arg(code); };
    return p;
  }
  // A model with its device list loaded, as the dialog has it once it is open.
  std::unique_ptr<PreferencesModel> open() {
    auto m = std::make_unique<PreferencesModel>(ports());
    m->onCloseRequested = [this]() { ++closes; };
    qvtest::runTask(m->start());
    return m;
  }
  // Closes and reopens the store from its file, as the next start of the program would.
  static void reopen() {
    PreferencesService::resetForTests();
    ASSERT_TRUE(prefs().initialize());
  }

  QString autostartDir;
  std::unique_ptr<AutoStartService> autoStart;
  std::unique_ptr<PreferencesLocaleStore> localeStore;
  std::unique_ptr<LocaleNotifier> locale;
  JournalMidi midi;
  bool confirmAnswer = true;
  int closes = 0;
};

}  // namespace prefstest
