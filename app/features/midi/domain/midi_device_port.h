// Device management as the MIDI logic and its dialogs reach it.
#pragma once

#include <qcoro/qcorotask.h>
#include <QtCore/QString>
#include <optional>
#include <vector>

#include "app/features/midi/domain/midi_device_info.h"
#include "engine/broadcast.h"

namespace quorvel {

class MidiDevicePort {
 public:
  virtual ~MidiDevicePort() = default;
  virtual QCoro::Task<void> initialize() = 0;
  virtual QCoro::Task<std::vector<MidiDeviceInfo>> getDevices() = 0;
  virtual QCoro::Task<bool> connect(QString deviceId) = 0;
  virtual void disconnect() = 0;
  // None switches automatic reconnection off.
  virtual void enableAutoReconnect(std::optional<QString> deviceName) = 0;
  virtual std::optional<QString> connectedDeviceName() const = 0;
  virtual std::optional<QString> connectedDeviceId() const = 0;
  virtual bool isConnected() const = 0;
  virtual bool isConnectionStable() const = 0;
  // True after each connection, false after each disconnection or loss.
  virtual qv::Broadcast<bool>& connectionStream() = 0;
};

}  // namespace quorvel
