// The MIDI learn dialog: waits for the next message of the connected controller, shows what
// arrived, and answers it as a scene mapping (LED colour 127) when the operator accepts it.
#pragma once

#include <QtWidgets/QDialog>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

#include "app/features/midi/domain/midi_device_port.h"
#include "app/features/midi/domain/midi_input_port.h"
#include "app/features/midi/presentation/midi_learn_state.h"
#include "engine/clock.h"

class QLabel;
class QPushButton;
class QStackedWidget;

namespace quorvel {

class MidiLearnIndicator;

class MidiLearnDialog : public QDialog {
  Q_OBJECT

 public:
  MidiLearnDialog(MidiDevicePort& devicePort, MidiInputPort& inputPort, const MidiDialogTexts& texts,
                  QWidget* parent = nullptr);
  ~MidiLearnDialog() override;

  // Without a connected device: a notice bar on the window of `context` and none. Otherwise the
  // dialog, modal; none when cancelled.
  static QCoro::Task<std::optional<MidiMapping>> show(QWidget* context, MidiDevicePort& devicePort,
                                                      MidiInputPort& inputPort, const MidiDialogTexts& texts);
  // The same with the texts of the message catalogue in scope of `context`.
  static QCoro::Task<std::optional<MidiMapping>> show(QWidget* context, MidiDevicePort& devicePort,
                                                      MidiInputPort& inputPort);

  const MidiLearnState& state() const { return _state; }
  // What the dialog closed with: the mapping after "Use This", none otherwise.
  const std::optional<MidiMapping>& resultMapping() const { return _result; }

  QPushButton* cancelButton() const { return _cancelButton; }
  QPushButton* retryButton() const { return _retryButton; }
  QPushButton* useThisButton() const { return _useThisButton; }

  void done(int r) override;

 private:
  void _handleMidiTrigger(const MidiTriggerEvent& event);
  void _retry();
  void _confirm();
  void _refresh();
  void _close();

  const MidiDialogTexts& _texts;
  MidiLearnState _state;
  std::optional<MidiMapping> _result;
  std::optional<qv::Subscription> _subscription;
  qv::Timer _pulseTimer;
  int64_t _pulseStartMs = 0;

  QStackedWidget* _pages = nullptr;
  MidiLearnIndicator* _waitingIcon = nullptr;
  QLabel* _connectedTo = nullptr;
  QLabel* _typeValue = nullptr;
  QLabel* _valueValue = nullptr;
  QLabel* _channelValue = nullptr;
  QPushButton* _cancelButton = nullptr;
  QPushButton* _retryButton = nullptr;
  QPushButton* _useThisButton = nullptr;
};

}  // namespace quorvel
