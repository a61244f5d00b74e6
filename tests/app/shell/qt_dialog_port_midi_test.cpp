// The main window's dialog port opens the MIDI learn dialog over its window and hands back what
// the operator accepted.
#include <QtWidgets/QPushButton>

#include "app/features/midi/presentation/midi_learn_dialog.h"
#include "app/l10n/app_localizations_delegate.h"
#include "app/qt_dialog_port.h"
#include "support/midi/midi_fakes.h"

namespace {

using namespace quorvel;

// Runs the port's learn flow as a coroutine beside the test, which feeds the open dialog a
// controller message, accepts it, and checks the mapping the flow returns.
class QtDialogPortMidi : public miditest::MidiTest {};

TEST_F(QtDialogPortMidi, LearnShowsTheDialogOverTheWindowAndAnswersTheAcceptedMapping) {
  auto en = lookupAppLocalizations(L10nLocale("en"));
  QWidget window;
  window.resize(800, 600);
  window.show();
  QtDialogPort port(
      &window, [&]() -> const AppLocalizations& { return *en; }, "1.2.3");
  miditest::FakeDevicePort device;
  miditest::FakeInputPort input;

  std::optional<MidiMapping> answer;
  bool done = false;
  // Kept in a named variable because the coroutine reaches its captures through the lambda object,
  // which must outlive the task.
  auto body = [&]() -> QCoro::Task<void> {
    answer = co_await port.showMidiLearn(device, input);
    done = true;
  };
  auto task = body();
  flush();
  auto* dialog = window.findChild<MidiLearnDialog*>();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->windowTitle(), "MIDI Learn");
  EXPECT_FALSE(port.isTopPage()) << "the dialog lies over the main screen";

  input.triggers.add({MidiMessageType::controlChange, 3, 21, 90});
  flush();
  dialog->useThisButton()->click();
  flush();
  ASSERT_TRUE(done);
  // 3, 21 and the message type carry over from the trigger; its 90 does not, as the mapping's last
  // field is 127.
  EXPECT_EQ(answer, (MidiMapping{3, 21, MidiMessageType::controlChange, 127}));
  EXPECT_TRUE(port.isTopPage());
}

}  // namespace
