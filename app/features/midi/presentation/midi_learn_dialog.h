// The MIDI learn dialog: waits for the next message of the connected controller, shows what
// arrived, and answers it as a scene mapping (LED colour 127) when the operator accepts it.
#pragma once

#include <qcoro/qcorotask.h>
#include <QtWidgets/QDialog>
#include <memory>
#include <optional>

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

  const MidiLearnState& state() const { return state_; }
  // What the dialog closed with: the mapping after "Use This", none otherwise.
  const std::optional<MidiMapping>& resultMapping() const { return result_; }

  QPushButton* cancelButton() const { return cancelButton_; }
  QPushButton* retryButton() const { return retryButton_; }
  QPushButton* useThisButton() const { return useThisButton_; }

  void done(int r) override;

 private:
  void _handleMidiTrigger(const MidiTriggerEvent& event);
  void _retry();
  void _confirm();
  void _refresh();
  void _close();

  const MidiDialogTexts& texts_;
  MidiLearnState state_;
  std::optional<MidiMapping> result_;
  std::optional<qv::Subscription> subscription_;
  qv::Timer pulseTimer_;
  int64_t pulseStartMs_ = 0;

  QStackedWidget* pages_ = nullptr;
  MidiLearnIndicator* waitingIcon_ = nullptr;
  QLabel* connectedTo_ = nullptr;
  QLabel* typeValue_ = nullptr;
  QLabel* valueValue_ = nullptr;
  QLabel* channelValue_ = nullptr;
  QPushButton* cancelButton_ = nullptr;
  QPushButton* retryButton_ = nullptr;
  QPushButton* useThisButton_ = nullptr;
};

}  // namespace quorvel
