// MIDI wiring of the main screen: telling the runtime controller whether an interval schedule is
// live and which scene is on, connecting the saved device at start, and the three MIDI actions of
// an interval scene (learn, clear, LED colour).
#include <variant>

#include "app/core/preferences/local_preferences.h"
#include "app/core/services/schedule_service.h"
#include "app/features/composer/composer_screen_state.h"
#include "app/features/midi/application/midi_runtime_controller.h"
#include "app/features/midi/domain/midi_device_port.h"
#include "app/l10n/app_localizations.h"
#include "app/providers/live_show/live_display_notifier.h"
#include "app/providers/live_show/live_show_director.h"
#include "app/providers/schedule/schedule_notifier.h"
#include "engine/log.h"

namespace quorvel {

namespace {

constexpr const char* kMidi = "MIDI";
// The saved device is looked for a little after the facility started, so devices that the
// system announces at start are listed.
constexpr int64_t kDeviceLookupDelayMs = 500;

QString orNull(const std::optional<std::string>& value) {
  return value ? QString::fromStdString(*value) : QStringLiteral("null");
}

// The edited copies are made outside the coroutines (g++ 12 and braced initialisers there).
IntervalScene withMapping(const IntervalScene& scene, const std::optional<MidiMapping>& mapping) {
  if (!mapping) return scene.copyWith({.clearMidiMapping = true});
  return scene.copyWith({.midiMapping = *mapping});
}

std::optional<MidiDeviceInfo> firstWith(const std::vector<MidiDeviceInfo>& devices, QString MidiDeviceInfo::*field,
                                        const std::optional<std::string>& wanted) {
  if (!wanted) return std::nullopt;
  const QString value = QString::fromStdString(*wanted);
  for (const MidiDeviceInfo& d : devices)
    if (d.*field == value) return d;
  return std::nullopt;
}

}  // namespace

void ComposerScreenState::_syncMidiLiveState() {
  if (midiRuntimeController_) s_.liveShow.syncMidiLiveState();
}

QCoro::Task<void> ComposerScreenState::_initializeMidi() {
  std::weak_ptr<bool> alive = alive_;
  LocalPreferences prefs(s_.prefs);
  if (!prefs.midiEnabled()) co_return;
  co_await s_.midiDevice.initialize();
  if (!alive.lock()) co_return;

  const std::optional<std::string> savedId = prefs.midiDeviceId();
  const std::optional<std::string> savedName = prefs.midiDeviceName();
  if (!savedId && !savedName) co_return;
  if (savedName) s_.midiDevice.enableAutoReconnect(QString::fromStdString(*savedName));

  co_await qv::delay(s_.clock, kDeviceLookupDelayMs);
  if (!alive.lock()) co_return;
  const std::vector<MidiDeviceInfo> devices = co_await s_.midiDevice.getDevices();
  if (!alive.lock()) co_return;

  std::optional<MidiDeviceInfo> picked = firstWith(devices, &MidiDeviceInfo::id, savedId);
  if (!picked) {
    picked = firstWith(devices, &MidiDeviceInfo::name, savedName);
    if (picked) {
      qv::Log::info(kMidi, "Device ID changed, matched by name: " + picked->name.toStdString());
      prefs.setMidiDeviceId(picked->id.toStdString());
    }
  }
  if (!picked) {
    qv::Log::info(kMidi,
                  QStringLiteral("Saved MIDI device not found (id: %1, name: %2), will auto-connect when available")
                      .arg(orNull(savedId), orNull(savedName))
                      .toStdString());
    co_return;
  }

  if (s_.midiDevice.connectedDeviceId() == picked->id) {
    qv::Log::info(kMidi, "Already connected to MIDI device: " +
                             s_.midiDevice.connectedDeviceName().value_or(picked->name).toStdString());
    co_return;
  }
  const bool connected = co_await s_.midiDevice.connect(picked->id);
  if (!alive.lock()) co_return;
  if (connected) {
    qv::Log::info(kMidi, "Auto-connected to MIDI device: " +
                             s_.midiDevice.connectedDeviceName().value_or(QString()).toStdString());
  } else {
    qv::Log::error(kMidi, "Failed to auto-connect to saved MIDI device");
  }
}

QCoro::Task<void> ComposerScreenState::storeMidiEdit(IntervalScene edited) {
  std::weak_ptr<bool> alive = alive_;
  // The mapping only, onto the scene as stored now: the copy a menu or the learn dialog kept may be
  // older than the scene (content that landed while the dialog was open is kept). A scene removed
  // meanwhile is not brought back.
  const IntervalScene* current = s_.schedule.combinedSchedule().intervalSchedule.findScene(edited.id);
  if (!current) co_return;
  const IntervalScene written = withMapping(*current, edited.midiMapping);
  co_await s_.schedule.updateIntervalScene(written);
  if (!alive.lock()) co_return;
  s_.scheduleNotifier.updateSelectedIntervalScene(written);
}

void ComposerScreenState::afterMidiEdit(bool clearLeds) {
  _syncMidiLiveState();
  if (!midiRuntimeController_) return;
  if (clearLeds) spawn(midiRuntimeController_->clearLeds(false), "clear MIDI LEDs (mapping cleared)");
  midiRuntimeController_->onMappingsChanged(s_.schedule.combinedSchedule().intervalSchedule.scenes);
}

QCoro::Task<void> ComposerScreenState::_onMidiLearn(IntervalScene scene) {
  std::weak_ptr<bool> alive = alive_;
  const std::optional<MidiMapping> learned = co_await p_.dialogs.showMidiLearn(s_.midiDevice, s_.midiInput);
  if (!alive.lock() || !learned) co_return;
  IntervalScene edited = withMapping(scene, learned);
  co_await storeMidiEdit(edited);
  if (!alive.lock()) co_return;
  afterMidiEdit(false);
  _showStatusMessage(p_.catalogue().status_midiMappingSaved(QString::fromStdString(learned->displayString())),
                     kStatusMessageDefaultMs, StatusMessageType::success);
}

QCoro::Task<void> ComposerScreenState::_onMidiClear(IntervalScene scene) {
  std::weak_ptr<bool> alive = alive_;
  IntervalScene edited = withMapping(scene, std::nullopt);
  co_await storeMidiEdit(edited);
  if (!alive.lock()) co_return;
  afterMidiEdit(true);
  _showStatusMessage(p_.catalogue().status_midiMappingCleared(), kStatusMessageDefaultMs, StatusMessageType::info);
}

QCoro::Task<void> ComposerScreenState::_onMidiColorChange(IntervalScene scene, int ledColor) {
  if (!scene.midiMapping) co_return;
  std::weak_ptr<bool> alive = alive_;
  IntervalScene edited = withMapping(scene, scene.midiMapping->copyWith(ledColor));
  co_await storeMidiEdit(edited);
  if (!alive.lock()) co_return;
  afterMidiEdit(false);
  _showStatusMessage(p_.catalogue().status_ledColorUpdated(), kStatusMessageDefaultMs, StatusMessageType::success);
}

}  // namespace quorvel
