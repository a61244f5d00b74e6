// The MIDI device facility over the ALSA sequencer.
//
// - Devices are the sequencer ports of other clients that can be read or written; the
//   identifier is "client:port", the name is the port's name (prefixed with the client's name
//   when the port name does not already carry it), without ALSA's client:port numbers: names are
//   matched exactly for reconnection and by substring to choose an LED profile.
// - Hot-plug comes from the system announce port: client start → "deviceFound", port start →
//   "deviceConnected", port exit → "deviceDisconnected", client exit → "deviceLost".
// - Input is read on the event loop through a socket notifier; only events from the connected
//   device are passed on, one message per packet, each with its status byte.
// - Output goes straight to the connected port. Whatever the kernel cannot take at once waits in
//   an ordered queue and is written as room frees up, so long bursts (a full pad clear is
//   thousands of messages) are delivered complete and in order.
// - Without a sequencer (no /dev/snd/seq) there are no devices; this is logged once.
#pragma once

#include <alsa/asoundlib.h>

#include <QtCore/QSocketNotifier>
#include <deque>
#include <memory>
#include <optional>

#include "app/features/midi/infrastructure/alsa_midi_codec.h"
#include "app/features/midi/infrastructure/midi_device_facility.h"
#include "engine/clock.h"

namespace quorvel {

class AlsaMidiFacility : public MidiDeviceFacility {
 public:
  AlsaMidiFacility();
  ~AlsaMidiFacility() override;

  // Opens the sequencer on first need; false (logged once) when there is none.
  bool ensureOpen();
  int clientId() const { return clientId_; }
  size_t pendingOutput() const { return outQueue_.size(); }

  QCoro::Task<std::optional<std::vector<MidiFacilityDevice>>> devices() override;
  QCoro::Task<void> connect(MidiFacilityDevice device) override;
  void disconnect(const MidiFacilityDevice& device) override;
  void send(const std::vector<uint8_t>& bytes) override;
  qv::Broadcast<std::vector<uint8_t>>* packets() override { return &packets_; }
  qv::Broadcast<QString>* setupChanges() override { return &setupChanges_; }

  // Builds the device name shown to users from the client's and the port's names.
  static QString deviceName(const QString& clientName, const QString& portName);
  // The set-up change name of an announce event type, or empty for events that do not matter.
  static QString announceEventName(int eventType);

 private:
  std::vector<MidiFacilityDevice> listPorts();
  void onReadable();
  void flushOutput();
  void scheduleRetry();

  snd_seq_t* seq_ = nullptr;
  int clientId_ = -1;
  int port_ = -1;
  bool openFailureLogged_ = false;
  std::unique_ptr<AlsaMidiCodec> codec_;
  std::unique_ptr<QSocketNotifier> readNotifier_;
  std::optional<snd_seq_addr_t> connected_;
  bool connectedWritable_ = false;
  std::deque<AlsaOutEvent> outQueue_;
  qv::Timer retryTimer_;
  qv::Broadcast<std::vector<uint8_t>> packets_;
  qv::Broadcast<QString> setupChanges_;
};

}  // namespace quorvel
