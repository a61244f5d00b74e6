#include "app/features/midi/presentation/midi_learn_state.h"

namespace quorvel {

void MidiLearnState::handleMidiTrigger(const MidiTriggerEvent& event) {
  _capturedMapping = MidiMapping{event.channel, event.note, event.type, 127};
}

QString MidiLearnState::connectedToText(const MidiDialogTexts& texts) const {
  const QString name = _deviceName && !_deviceName->isEmpty() ? *_deviceName : texts.midi_unknownDevice();
  return texts.midi_connectedTo(name);
}

QString MidiLearnState::typeText() const {
  return _capturedMapping ? midiTypeLabel(_capturedMapping->type) : QString();
}

QString MidiLearnState::valueText() const {
  return _capturedMapping ? QString::fromStdString(_capturedMapping->shortDisplayString()) : QString();
}

QString MidiLearnState::channelText() const {
  return _capturedMapping ? QString::fromStdString(_capturedMapping->channelDisplay()) : QString();
}

}  // namespace quorvel
