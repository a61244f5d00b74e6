#include "app/features/midi/infrastructure/midi_service.h"

#include <exception>
#include <stdexcept>

#include "app/features/midi/infrastructure/alsa_midi_facility.h"
#include "app/features/midi/infrastructure/midi_environment.h"
#include "engine/log.h"

namespace quorvel {

namespace {

const QStringList kKnownSetupEvents = {QStringLiteral("deviceConnected"), QStringLiteral("deviceDisconnected"),
                                       QStringLiteral("deviceFound"), QStringLiteral("deviceLost")};
}  // namespace

MidiService& MidiService::instance() {
  static auto* facility = new AlsaMidiFacility();
  static auto* service = new MidiService(*facility);
  return *service;
}

MidiService::MidiService(MidiDeviceFacility& facility, qv::Clock* clock) : _midiAccess(facility), _clock(clock) {}

MidiService::~MidiService() { *_alive = false; }

QCoro::Task<void> MidiService::initialize() {
  if (_isInitialized) co_return;
  try {
    if (!_setupSubscription) {
      if (auto* setup = _midiAccess.setupChanges()) {
        _setupSubscription = setup->subscribe([this](const QString& e) { _handleSetupChange(e); });
      }
    }
    co_await refreshDevices(true);
    _isInitialized = true;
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
  auto task = refreshDevices(event != QStringLiteral("deviceDisconnected"));
  Q_UNUSED(task);
}

QCoro::Task<std::vector<MidiFacilityDevice>> MidiService::getDevices() {
  co_await refreshDevices(true);
  // A copy: QCoro's co_return moves from an lvalue, which would empty the member.
  std::vector<MidiFacilityDevice> devices = _devices;
  co_return devices;
}

QCoro::Task<void> MidiService::refreshDevices(bool allowAutoReconnect) {
  auto alive = _alive;
  try {
    auto listed = co_await _midiAccess.devices();
    if (!*alive) co_return;
    _devices = listed ? std::move(*listed) : std::vector<MidiFacilityDevice>{};
    qv::Log::info(kMidiLogCategory, QStringLiteral("Found %1 MIDI devices").arg(_devices.size()));

    if (_connectedDevice) {
      bool present = false;
      for (const auto& d : _devices) present = present || d.id == _connectedDevice->id;
      if (!present) {
        qv::Log::info(kMidiLogCategory, QStringLiteral("Connected device removed (hot-unplug): ") + _connectedDevice->name);
        _connectedDevice.reset();
        _connectedAt.reset();
        _dataSubscription.reset();
        _connectionController.add(false);
      }
    }

    if (!allowAutoReconnect || _connectedDevice || _isConnecting || !_autoReconnectDeviceName) co_return;
    for (const auto& d : _devices) {
      if (d.name == *_autoReconnectDeviceName) {
        qv::Log::info(kMidiLogCategory, QStringLiteral("Auto-reconnecting to: ") + d.name);
        const QString id = d.id;
        co_await connect(id);
        break;
      }
    }
  } catch (const std::exception& e) {
    if (*alive) qv::Log::error(kMidiLogCategory, QStringLiteral("Failed to enumerate devices: ") + QString::fromUtf8(e.what()));
  }
}

QCoro::Task<bool> MidiService::connect(QString deviceId) {
  if (_isConnecting) {
    qv::Log::info(kMidiLogCategory, QStringLiteral("Connection already in progress, skipping"));
    co_return false;
  }
  _isConnecting = true;
  auto alive = _alive;
  try {
    std::optional<MidiFacilityDevice> device;
    for (const auto& d : _devices) {
      if (d.id == deviceId) {
        device = d;
        break;
      }
    }
    if (!device) throw std::runtime_error(("Device not found: " + deviceId).toStdString());
    if (_connectedDevice) disconnect();
    co_await _midiAccess.connect(*device);
    if (!*alive) co_return false;
    _connectedDevice = device;
    _connectedAt = clock().steadyNowMs();
    if (auto* packets = _midiAccess.packets()) {
      _dataSubscription = packets->subscribe([this](const std::vector<uint8_t>& p) { _handleMidiPacket(p); });
    }
    _connectionController.add(true);
    qv::Log::info(kMidiLogCategory, QStringLiteral("Connected to ") + device->name);
    _isConnecting = false;
    co_return true;
  } catch (const std::exception& e) {
    if (!*alive) co_return false;
    qv::Log::error(kMidiLogCategory, QStringLiteral("Failed to connect: ") + QString::fromUtf8(e.what()));
  }
  _isConnecting = false;
  co_return false;
}

void MidiService::disconnect() {
  if (_connectedDevice) {
    _midiAccess.disconnect(*_connectedDevice);
    qv::Log::info(kMidiLogCategory, QStringLiteral("Disconnected from ") + _connectedDevice->name);
    _connectedDevice.reset();
    _connectedAt.reset();
  }
  _dataSubscription.reset();
  _connectionController.add(false);
}

void MidiService::enableAutoReconnect(std::optional<QString> deviceName) {
  _autoReconnectDeviceName = std::move(deviceName);
  qv::Log::info(kMidiLogCategory, QStringLiteral("Auto-reconnect enabled for: ") +
             (_autoReconnectDeviceName ? *_autoReconnectDeviceName : QStringLiteral("null")));
}

bool MidiService::isConnectionStable() const {
  if (!_connectedDevice || !_connectedAt) return false;
  return clock().steadyNowMs() - *_connectedAt >= kStableAfterMs;
}

std::optional<QString> MidiService::connectedDeviceName() const {
  if (!_connectedDevice) return std::nullopt;
  return _connectedDevice->name;
}

std::optional<QString> MidiService::connectedDeviceId() const {
  if (!_connectedDevice) return std::nullopt;
  return _connectedDevice->id;
}

void MidiService::_handleMidiPacket(const std::vector<uint8_t>& data) {
  auto message = MidiMessage::fromRawData(data);
  if (!message) return;
  // A note-on of velocity 0 is a release.
  if (message->type == MidiMessageType::noteOn && message->velocity == 0) return;
  _messageController.add(*message);
}

void MidiService::_send(const std::vector<uint8_t>& bytes, const char* errorPrefix) {
  if (!_connectedDevice) return;
  try {
    _midiAccess.send(bytes);
  } catch (const std::exception& e) {
    qv::Log::error(kMidiLogCategory, QString::fromLatin1(errorPrefix) + QString::fromUtf8(e.what()));
  }
}

void MidiService::sendNoteOn(int channel, int note, int velocity) {
  _send({static_cast<uint8_t>(0x90 | (channel & 0x0F)), static_cast<uint8_t>(note & 0x7F),
         static_cast<uint8_t>(velocity & 0x7F)},
        "Failed to send Note On: ");
}

void MidiService::sendNoteOff(int channel, int note) {
  _send({static_cast<uint8_t>(0x80 | (channel & 0x0F)), static_cast<uint8_t>(note & 0x7F), 0x00},
        "Failed to send Note Off: ");
}

void MidiService::sendControlChange(int controller) {
  _send({0xB0, static_cast<uint8_t>(controller & 0x7F), 0x00}, "Failed to send CC: ");
}

void MidiService::sendSysEx(const std::vector<uint8_t>& bytes) { _send(bytes, "Failed to send SysEx: "); }

}  // namespace quorvel
