// The texts the two MIDI dialogs show, named after their message keys. The dialogs read them
// through this seam so their logic can be tested without a localisation scope; the production
// implementation forwards to the message catalogue of the dialog's window.
#pragma once

#include <QtCore/QString>

namespace quorvel {

class MidiDialogTexts {
 public:
  virtual ~MidiDialogTexts() = default;
  // Learn dialog.
  virtual QString midi_learnTitle() const = 0;
  virtual QString midi_learnInstruction() const = 0;
  virtual QString midi_connectedTo(const QString& deviceName) const = 0;
  virtual QString midi_unknownDevice() const = 0;
  virtual QString midi_inputCaptured() const = 0;
  virtual QString midi_type() const = 0;
  virtual QString midi_value() const = 0;
  virtual QString midi_channel() const = 0;
  virtual QString midi_retry() const = 0;
  virtual QString midi_useThis() const = 0;
  virtual QString midi_noDeviceConnected() const = 0;
  // Colour picker.
  virtual QString midi_ledColorTitle() const = 0;
  virtual QString midi_ledColorDescription() const = 0;
  virtual QString midi_customValue(int value) const = 0;
  virtual QString midi_ledColorNote() const = 0;
  virtual QString midi_colorFull() const = 0;
  virtual QString midi_colorRed() const = 0;
  virtual QString midi_colorOrange() const = 0;
  virtual QString midi_colorYellow() const = 0;
  virtual QString midi_colorGreen() const = 0;
  virtual QString midi_colorCyan() const = 0;
  virtual QString midi_colorBlue() const = 0;
  virtual QString midi_colorPurple() const = 0;
  virtual QString midi_colorPink() const = 0;
  virtual QString midi_colorDim() const = 0;
  // Common labels.
  virtual QString label_cancel() const = 0;
  virtual QString label_apply() const = 0;
};

}  // namespace quorvel
