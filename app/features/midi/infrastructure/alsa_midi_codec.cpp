#include "app/features/midi/infrastructure/alsa_midi_codec.h"

#include <stdexcept>

namespace quorvel {

namespace {
// Large enough for the SysEx messages of every profile in one event; longer ones are split.
constexpr size_t kEncoderBuffer = 1024;
constexpr size_t kDecoderBuffer = 256;
}  // namespace

snd_seq_event_t* AlsaOutEvent::prepared() {
  if (snd_seq_ev_is_variable(&event)) {
    event.data.ext.len = static_cast<unsigned int>(ext.size());
    event.data.ext.ptr = ext.data();
  }
  return &event;
}

AlsaMidiCodec::AlsaMidiCodec() {
  if (snd_midi_event_new(kDecoderBuffer, &decoder_) < 0 || snd_midi_event_new(kEncoderBuffer, &encoder_) < 0) {
    if (decoder_) snd_midi_event_free(decoder_);
    throw std::runtime_error("cannot create the MIDI event parser");
  }
  // Every decoded message carries its status byte: the parser downstream reads one message per
  // packet and does not understand running status.
  snd_midi_event_no_status(decoder_, 1);
}

AlsaMidiCodec::~AlsaMidiCodec() {
  snd_midi_event_free(decoder_);
  snd_midi_event_free(encoder_);
}

std::vector<uint8_t> AlsaMidiCodec::eventToBytes(const snd_seq_event_t& event) {
  size_t size = kDecoderBuffer;
  if (snd_seq_ev_is_variable(&event)) size = std::max<size_t>(size, event.data.ext.len + 4);
  std::vector<uint8_t> out(size);
  snd_midi_event_reset_decode(decoder_);
  long n = snd_midi_event_decode(decoder_, out.data(), static_cast<long>(out.size()), &event);
  if (n <= 0) return {};
  out.resize(static_cast<size_t>(n));
  return out;
}

std::vector<AlsaOutEvent> AlsaMidiCodec::bytesToEvents(const std::vector<uint8_t>& bytes) {
  std::vector<AlsaOutEvent> out;
  snd_midi_event_reset_encode(encoder_);
  for (uint8_t b : bytes) {
    snd_seq_event_t ev;
    snd_seq_ev_clear(&ev);
    if (snd_midi_event_encode_byte(encoder_, b, &ev) <= 0) continue;
    AlsaOutEvent rec;
    rec.event = ev;
    if (snd_seq_ev_is_variable(&ev)) {
      const auto* p = static_cast<const uint8_t*>(ev.data.ext.ptr);
      rec.ext.assign(p, p + ev.data.ext.len);
    }
    out.push_back(std::move(rec));
  }
  snd_midi_event_reset_encode(encoder_);
  return out;
}

}  // namespace quorvel
