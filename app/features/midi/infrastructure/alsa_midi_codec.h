// Conversion between ALSA sequencer events and MIDI bytes, on ALSA's own MIDI event parser.
// Kept apart from the facility so it can be tested without a sequencer.
#pragma once

#include <alsa/asoundlib.h>

#include <cstdint>
#include <vector>

namespace quorvel {

// One outgoing event with its own copy of any variable-length data (SysEx).
struct AlsaOutEvent {
  snd_seq_event_t event{};
  std::vector<uint8_t> ext;
  // Points a variable-length event at `ext` (call after moving or copying the record).
  snd_seq_event_t* prepared();
};

class AlsaMidiCodec {
 public:
  AlsaMidiCodec();
  ~AlsaMidiCodec();
  AlsaMidiCodec(const AlsaMidiCodec&) = delete;
  AlsaMidiCodec& operator=(const AlsaMidiCodec&) = delete;

  // The bytes of one incoming event, each message with its status byte (no running status);
  // empty for events that carry no MIDI bytes.
  std::vector<uint8_t> eventToBytes(const snd_seq_event_t& event);
  // The events for a buffer of complete MIDI messages, in order.
  std::vector<AlsaOutEvent> bytesToEvents(const std::vector<uint8_t>& bytes);

 private:
  snd_midi_event_t* decoder_ = nullptr;
  snd_midi_event_t* encoder_ = nullptr;
};

}  // namespace quorvel
