// The dialogs' texts from the message catalogue of a view's localisation scope.
#pragma once

#include "app/features/midi/presentation/midi_dialog_texts.h"
#include "app/l10n/app_localizations.h"

namespace quorvel {

// Answers each text request of the MIDI dialogs by calling the message of the same name on one
// AppLocalizations object. Nothing is cached, so each call asks the catalogue again. Only a
// reference to the catalogue is stored: it must outlive this object, and copies of the object
// share it.
class CatalogueMidiDialogTexts : public MidiDialogTexts {
 public:
  explicit CatalogueMidiDialogTexts(const AppLocalizations& l10n) : l_(l10n) {}
  // The catalogue of the scope enclosing `context` (AppLocalizations::of).
  static CatalogueMidiDialogTexts of(const QObject* context) {
    // The caller has to keep the returned object alive, because the dialogs store only a reference
    // to it; their show() overloads hold it in a local until the dialog has answered.
    return CatalogueMidiDialogTexts(AppLocalizations::of(context));
  }

  QString midi_learnTitle() const override { return l_.midi_learnTitle(); }
  QString midi_learnInstruction() const override { return l_.midi_learnInstruction(); }
  // The name is passed as an argument rather than appended here, which leaves its place in the
  // sentence to the catalogue.
  QString midi_connectedTo(const QString& deviceName) const override { return l_.midi_connectedTo(deviceName); }
  QString midi_unknownDevice() const override { return l_.midi_unknownDevice(); }
  QString midi_inputCaptured() const override { return l_.midi_inputCaptured(); }
  QString midi_type() const override { return l_.midi_type(); }
  QString midi_value() const override { return l_.midi_value(); }
  QString midi_channel() const override { return l_.midi_channel(); }
  QString midi_retry() const override { return l_.midi_retry(); }
  QString midi_useThis() const override { return l_.midi_useThis(); }
  QString midi_noDeviceConnected() const override { return l_.midi_noDeviceConnected(); }
  QString midi_ledColorTitle() const override { return l_.midi_ledColorTitle(); }
  QString midi_ledColorDescription() const override { return l_.midi_ledColorDescription(); }
  // Takes the bare number; the wording around it comes from the catalogue.
  QString midi_customValue(int value) const override { return l_.midi_customValue(value); }
  QString midi_ledColorNote() const override { return l_.midi_ledColorNote(); }
  QString midi_colorFull() const override { return l_.midi_colorFull(); }
  QString midi_colorRed() const override { return l_.midi_colorRed(); }
  QString midi_colorOrange() const override { return l_.midi_colorOrange(); }
  QString midi_colorYellow() const override { return l_.midi_colorYellow(); }
  QString midi_colorGreen() const override { return l_.midi_colorGreen(); }
  QString midi_colorCyan() const override { return l_.midi_colorCyan(); }
  QString midi_colorBlue() const override { return l_.midi_colorBlue(); }
  QString midi_colorPurple() const override { return l_.midi_colorPurple(); }
  QString midi_colorPink() const override { return l_.midi_colorPink(); }
  QString midi_colorDim() const override { return l_.midi_colorDim(); }
  QString label_cancel() const override { return l_.label_cancel(); }
  QString label_apply() const override { return l_.label_apply(); }

 private:
  // Not owned. A reference also makes the object non-assignable, so it stays with one catalogue
  // for life.
  const AppLocalizations& l_;
};

}  // namespace quorvel
