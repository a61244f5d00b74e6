/*
 * Turns the last trigger into a mapping and renders it as display strings, each one empty until
 * something has been captured.
 */
#include "app/features/midi/presentation/midi_learn_state.h"

namespace quorvel {

void MidiLearnState::handleMidiTrigger(const MidiTriggerEvent& event) {
  capturedMapping_ = MidiMapping{event.channel, event.note, event.type, 127};
}

QString MidiLearnState::connectedToText(const MidiDialogTexts& texts) const {
  // A name that is absent and one that is empty are treated alike.
  const QString name = deviceName_ && !deviceName_->isEmpty() ? *deviceName_ : texts.midi_unknownDevice();
  return texts.midi_connectedTo(name);
}

QString MidiLearnState::typeText() const {
  // Guards the dereference: after retry() there is no mapping to read.
  return capturedMapping_ ? midiTypeLabel(capturedMapping_->type) : QString();
}

QString MidiLearnState::valueText() const {
  return capturedMapping_ ? QString::fromStdString(capturedMapping_->shortDisplayString()) : QString();
}

QString MidiLearnState::channelText() const {
  return capturedMapping_ ? QString::fromStdString(capturedMapping_->channelDisplay()) : QString();
}

}  // namespace quorvel
