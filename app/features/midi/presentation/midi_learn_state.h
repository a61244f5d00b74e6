// The state of the MIDI learn dialog: waiting, or showing the last captured trigger.
#pragma once

#include <optional>

#include "app/features/midi/domain/midi_model.h"
#include "app/features/midi/domain/midi_trigger_event.h"
#include "app/features/midi/presentation/midi_dialog_texts.h"

namespace quorvel {

class MidiLearnState {
 public:
  explicit MidiLearnState(std::optional<QString> connectedDeviceName = std::nullopt)
      : deviceName_(std::move(connectedDeviceName)) {}

  // Every event replaces the capture: the last message received wins.
  void handleMidiTrigger(const MidiTriggerEvent& event);
  // Back to waiting.
  void retry() { capturedMapping_.reset(); }

  bool isCaptured() const { return capturedMapping_.has_value(); }
  const std::optional<MidiMapping>& capturedMapping() const { return capturedMapping_; }

  // "Connected to: <name>", or the unknown-device text when there is no name.
  QString connectedToText(const MidiDialogTexts& texts) const;
  // The three rows of a capture: "Note"/"CC"/"PC", the short form, "Ch n".
  QString typeText() const;
  QString valueText() const;
  QString channelText() const;

 private:
  std::optional<QString> deviceName_;
  std::optional<MidiMapping> capturedMapping_;
};

}  // namespace quorvel
