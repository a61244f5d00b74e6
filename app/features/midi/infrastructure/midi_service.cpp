/*
 * Keeps track of the MIDI devices and the one connection, and passes messages both ways. Set-up
 * changes trigger refreshDevices, which renews the list, drops a vanished device and may reconnect
 * by name through connect. Incoming packets are parsed and broadcast, while outgoing messages all
 * go through _send. The coroutines share the device list, the connection state and the
 * isConnecting_ flag, and these can change during any await.
 */
#include "app/features/midi/infrastructure/midi_service.h"

#include <exception>
#include <stdexcept>

#include "app/features/midi/infrastructure/alsa_midi_facility.h"
#include "app/features/midi/infrastructure/midi_environment.h"
#include "engine/log.h"

namespace quorvel {

namespace {

// Membership only decides how the event is logged; unknown names cause a refresh too.
const QStringList kKnownSetupEvents = {QStringLiteral("deviceConnected"), QStringLiteral("deviceDisconnected"),
                                       QStringLiteral("deviceFound"), QStringLiteral("deviceLost")};
}  // namespace

MidiService& MidiService::instance() {
  // Neither object is ever deleted, so both stay usable while other statics are destroyed at exit.
  static auto* facility = new AlsaMidiFacility();
  static auto* service = new MidiService(*facility);
  return *service;
}

MidiService::MidiService(MidiDeviceFacility& facility, qv::Clock* clock) : midiAccess_(facility), clock_(clock) {}

// refreshDevices and connect hold their own copy of this handle and check it after awaiting the
// facility, before touching members again.
MidiService::~MidiService() { *_alive = false; }

QCoro::Task<void> MidiService::initialize() {
  if (isInitialized_) co_return;
  try {
    // Guards against a second subscription when initialize is called again before it has
    // completed.
    if (!setupSubscription_) {
      if (auto* setup = midiAccess_.setupChanges()) {
        setupSubscription_ = setup->subscribe([this](const QString& e) { _handleSetupChange(e); });
      }
    }
    co_await refreshDevices(true);
    isInitialized_ = true;
    qv::Log::info(kMidiLogCategory, QStringLiteral("MIDI service initialized"));
  } catch (const std::exception& e) {
    qv::Log::error(kMidiLogCategory, QStringLiteral("Failed to initialize MIDI: ") + QString::fromUtf8(e.what()));
  }
}

void MidiService::_handleSetupChange(const QString& event) {
  if (kKnownSetupEvents.contains(event)) {
    qv::Log::info(kMidiLogCategory, QStringLiteral("Setup changed: ") + event);
  } else {
    qv::Log::warning(kMidiLogCategory, QStringLiteral("Unknown setup event: \"") + event +
                                           QStringLiteral("\" \u2014 treating as device refresh"));
  }
  // After "deviceDisconnected" the list is renewed without reconnecting. The task is not awaited:
  // a QCoro coroutine starts at once and runs on after its task is dropped.
  auto task = refreshDevices(event != QStringLiteral("deviceDisconnected"));
  Q_UNUSED(task);
}

QCoro::Task<std::vector<MidiFacilityDevice>> MidiService::getDevices() {
  co_await refreshDevices(true);
  // A copy: QCoro's co_return moves from an lvalue, which would empty the member.
  std::vector<MidiFacilityDevice> devices = devices_;
  co_return devices;
}

QCoro::Task<void> MidiService::refreshDevices(bool allowAutoReconnect) {
  auto alive = _alive;
  try {
    auto listed = co_await midiAccess_.devices();
    if (!*alive) co_return;
    devices_ = listed ? std::move(*listed) : std::vector<MidiFacilityDevice>{};
    qv::Log::info(kMidiLogCategory, QStringLiteral("Found %1 MIDI devices").arg(devices_.size()));

    // Presence is judged by id but reconnection goes by name. If a device returns as "28:0"
    // instead of "24:0", the old connection is cleared here and the same pass can connect the new
    // id.
    if (connectedDevice_) {
      bool present = false;
      for (const auto& d : devices_) present = present || d.id == connectedDevice_->id;
      if (!present) {
        qv::Log::info(kMidiLogCategory,
                      QStringLiteral("Connected device removed (hot-unplug): ") + connectedDevice_->name);
        connectedDevice_.reset();
        connectedAt_.reset();
        dataSubscription_.reset();
        connectionController_.add(false);
      }
    }

    if (!allowAutoReconnect || connectedDevice_ || isConnecting_ || !autoReconnectDeviceName_) co_return;
    for (const auto& d : devices_) {
      if (d.name == *autoReconnectDeviceName_) {
        qv::Log::info(kMidiLogCategory, QStringLiteral("Auto-reconnecting to: ") + d.name);
        const QString id = d.id;
        co_await connect(id);
        // Leave without touching d again: another refresh may have replaced devices_ during the
        // await.
        break;
      }
    }
  } catch (const std::exception& e) {
    if (*alive)
      qv::Log::error(kMidiLogCategory, QStringLiteral("Failed to enumerate devices: ") + QString::fromUtf8(e.what()));
  }
}

QCoro::Task<bool> MidiService::connect(QString deviceId) {
  if (isConnecting_) {
    qv::Log::info(kMidiLogCategory, QStringLiteral("Connection already in progress, skipping"));
    co_return false;
  }
  // Set before the first suspension, so an overlapping call is turned away and refreshDevices
  // starts no reconnection meanwhile.
  isConnecting_ = true;
  auto alive = _alive;
  try {
    std::optional<MidiFacilityDevice> device;
    for (const auto& d : devices_) {
      if (d.id == deviceId) {
        // Copied, because devices_ may be replaced while the connection is awaited.
        device = d;
        break;
      }
    }
    // Caught below, so callers get false. The lookup precedes disconnect, so an unknown id leaves
    // the current connection alone.
    if (!device) throw std::runtime_error(("Device not found: " + deviceId).toStdString());
    if (connectedDevice_) disconnect();
    co_await midiAccess_.connect(*device);
    if (!*alive) co_return false;
    connectedDevice_ = device;
    connectedAt_ = clock().steadyNowMs();
    if (auto* packets = midiAccess_.packets()) {
      dataSubscription_ = packets->subscribe([this](const std::vector<uint8_t>& p) { _handleMidiPacket(p); });
    }
    connectionController_.add(true);
    qv::Log::info(kMidiLogCategory, QStringLiteral("Connected to ") + device->name);
    isConnecting_ = false;
    co_return true;
  } catch (const std::exception& e) {
    if (!*alive) co_return false;
    qv::Log::error(kMidiLogCategory, QStringLiteral("Failed to connect: ") + QString::fromUtf8(e.what()));
  }
  isConnecting_ = false;
  co_return false;
}

void MidiService::disconnect() {
  if (connectedDevice_) {
    midiAccess_.disconnect(*connectedDevice_);
    qv::Log::info(kMidiLogCategory, QStringLiteral("Disconnected from ") + connectedDevice_->name);
    connectedDevice_.reset();
    connectedAt_.reset();
  }
  // Runs without a device too, so listeners are told false on every call.
  dataSubscription_.reset();
  connectionController_.add(false);
}

// Only stores the name; the next refresh that allows reconnecting acts on it. An empty optional
// turns reconnection off.
void MidiService::enableAutoReconnect(std::optional<QString> deviceName) {
  autoReconnectDeviceName_ = std::move(deviceName);
  qv::Log::info(kMidiLogCategory, QStringLiteral("Auto-reconnect enabled for: ") +
                                      (autoReconnectDeviceName_ ? *autoReconnectDeviceName_ : QStringLiteral("null")));
}

// Counts from the moment connect succeeded; a reconnection starts the wait anew.
bool MidiService::isConnectionStable() const {
  if (!connectedDevice_ || !connectedAt_) return false;
  return clock().steadyNowMs() - *connectedAt_ >= kStableAfterMs;
}

std::optional<QString> MidiService::connectedDeviceName() const {
  if (!connectedDevice_) return std::nullopt;
  return connectedDevice_->name;
}

std::optional<QString> MidiService::connectedDeviceId() const {
  if (!connectedDevice_) return std::nullopt;
  return connectedDevice_->id;
}

void MidiService::_handleMidiPacket(const std::vector<uint8_t>& data) {
  auto message = MidiMessage::fromRawData(data);
  if (!message) return;
  // A note-on of velocity 0 is a release.
  if (message->type == MidiMessageType::noteOn && message->velocity == 0) return;
  messageController_.add(*message);
}

// Without a device the message is dropped silently. Facility errors are logged and not passed on,
// so a sequence of LED messages carries on after a failed one.
void MidiService::_send(const std::vector<uint8_t>& bytes, const char* errorPrefix) {
  if (!connectedDevice_) return;
  try {
    midiAccess_.send(bytes);
  } catch (const std::exception& e) {
    qv::Log::error(kMidiLogCategory, QString::fromLatin1(errorPrefix) + QString::fromUtf8(e.what()));
  }
}

// Values are masked, not clamped: channel 5, note 60, velocity 100 gives 95 3C 64, but velocity
// 128 would wrap to 0.
void MidiService::sendNoteOn(int channel, int note, int velocity) {
  _send({static_cast<uint8_t>(0x90 | (channel & 0x0F)), static_cast<uint8_t>(note & 0x7F),
         static_cast<uint8_t>(velocity & 0x7F)},
        "Failed to send Note On: ");
}

void MidiService::sendNoteOff(int channel, int note) {
  _send({static_cast<uint8_t>(0x80 | (channel & 0x0F)), static_cast<uint8_t>(note & 0x7F), 0x00},
        "Failed to send Note Off: ");
}

// Channel and value are fixed at 0: controller 20 gives B0 14 00.
void MidiService::sendControlChange(int controller) {
  _send({0xB0, static_cast<uint8_t>(controller & 0x7F), 0x00}, "Failed to send CC: ");
}

// Bytes go out as given, so the caller supplies the F0 and F7 framing and 7-bit data.
void MidiService::sendSysEx(const std::vector<uint8_t>& bytes) { _send(bytes, "Failed to send SysEx: "); }

}  // namespace quorvel
