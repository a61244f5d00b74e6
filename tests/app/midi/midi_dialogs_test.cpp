/*
 * Checks the MIDI learn dialog and the LED colour picker, first as plain state objects and then as
 * real widgets. The state tests cover captured messages, displayed texts and preset selection
 * without a window. The widget tests start each dialog as a coroutine, flush so that it opens, act
 * on its buttons, and flush again so that the awaited answer is written back. Fake device and
 * input ports supply the connection state and the triggers. The last test passes no texts, so the
 * dialogs must find them through the window.
 */
#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSlider>

#include "app/features/midi/presentation/midi_color_picker_dialog.h"
#include "app/features/midi/presentation/midi_learn_dialog.h"
#include "app/features/midi/presentation/midi_notice_bar.h"
#include "app/l10n/localization_scope.h"
#include "support/midi/midi_fakes.h"

using namespace quorvel;
using namespace miditest;

namespace {

// The English texts of the dialogs.
class EnglishTexts : public MidiDialogTexts {
 public:
  // The tests compare against these literals. The last test expects the English catalogue to give
  // the same notice, tooltips and Apply label.
  QString midi_learnTitle() const override { return "MIDI Learn"; }
  QString midi_learnInstruction() const override { return "Press a pad or key on your controller"; }
  QString midi_connectedTo(const QString& n) const override { return "Connected to: " + n; }
  QString midi_unknownDevice() const override { return "Unknown"; }
  QString midi_inputCaptured() const override { return "MIDI Input Captured!"; }
  QString midi_type() const override { return "Type"; }
  QString midi_value() const override { return "Value"; }
  QString midi_channel() const override { return "Channel"; }
  QString midi_retry() const override { return "Retry"; }
  QString midi_useThis() const override { return "Use This"; }
  QString midi_noDeviceConnected() const override {
    return "No MIDI device connected. Please connect a device in Preferences.";
  }
  QString midi_ledColorTitle() const override { return "LED Color"; }
  QString midi_ledColorDescription() const override {
    return "Select a color preset or use the slider for custom values.";
  }
  QString midi_customValue(int v) const override { return "Custom Value: " + QString::number(v); }
  QString midi_ledColorNote() const override { return "Note: Color mapping varies by controller."; }
  QString midi_colorFull() const override { return "Full"; }
  QString midi_colorRed() const override { return "Red"; }
  QString midi_colorOrange() const override { return "Orange"; }
  QString midi_colorYellow() const override { return "Yellow"; }
  QString midi_colorGreen() const override { return "Green"; }
  QString midi_colorCyan() const override { return "Cyan"; }
  QString midi_colorBlue() const override { return "Blue"; }
  QString midi_colorPurple() const override { return "Purple"; }
  QString midi_colorPink() const override { return "Pink"; }
  QString midi_colorDim() const override { return "Dim"; }
  QString label_cancel() const override { return "Cancel"; }
  QString label_apply() const override { return "Apply"; }
};

TEST(MidiLearnState, CapturesTheLastMessageAndRetries) {
  EnglishTexts t;
  MidiLearnState state(QString("APC mini mk2"));
  EXPECT_FALSE(state.isCaptured());
  EXPECT_EQ(state.connectedToText(t), "Connected to: APC mini mk2");
  // Without a device name the text falls back to the word for an unknown device.
  EXPECT_EQ(MidiLearnState(std::nullopt).connectedToText(t), "Connected to: Unknown");

  // Channels count from 0 inside and from 1 on screen, so 9 reads "Ch 10". Note 36 is C2: 36 / 12
  // = 3, less one, with middle C (60) as C4.
  state.handleMidiTrigger({MidiMessageType::noteOn, 9, 36, 100});
  ASSERT_TRUE(state.isCaptured());
  EXPECT_EQ(state.typeText(), "Note");
  EXPECT_EQ(state.valueText(), "C2");
  EXPECT_EQ(state.channelText(), "Ch 10");
  // The last value is 127 although the velocity was 100, so it is not taken from the message.
  EXPECT_EQ(*state.capturedMapping(), (MidiMapping{9, 36, MidiMessageType::noteOn, 127}));

  // A knob sends many control changes: the capture follows the last one.
  for (int v = 0; v < 5; ++v) state.handleMidiTrigger({MidiMessageType::controlChange, 0, 7, v});
  EXPECT_EQ(state.typeText(), "CC");
  // The text shows the controller's number, 7, and not the values 0 to 4 that it sent.
  EXPECT_EQ(state.valueText(), "CC7");

  // A new message replaces the capture without a retry, whatever its type.
  state.handleMidiTrigger({MidiMessageType::programChange, 2, 5, 127});
  EXPECT_EQ(state.typeText(), "PC");
  EXPECT_EQ(state.valueText(), "PC5");
  EXPECT_EQ(state.channelText(), "Ch 3");

  state.retry();
  EXPECT_FALSE(state.isCaptured());
}

TEST(MidiColorPickerState, PresetsSliderAndTooltips) {
  EnglishTexts t;
  MidiColorPickerState blue(45);
  // The selection is derived from the value: 45 is Blue, the seventh preset, so its index is 6.
  EXPECT_EQ(blue.selectedPresetIndex(), 6u);
  EXPECT_EQ(blue.customValueText(t), "Custom Value: 45");

  MidiColorPickerState custom(100);
  // No preset has the value 100, so none counts as selected.
  EXPECT_FALSE(custom.selectedPresetIndex());
  custom.setSliderValue(56.6);  // rounds to the pink preset's value
  EXPECT_EQ(custom.selectedValue(), 57);
  EXPECT_EQ(custom.selectedPresetIndex(), 8u);
  custom.selectPreset(0);
  EXPECT_EQ(custom.selectedValue(), 127);
  // Zero is a valid value but matches no preset, as the lowest, Dim, is 1.
  EXPECT_FALSE(MidiColorPickerState(0).selectedPresetIndex());

  QStringList tips;
  for (const auto& p : MidiColorPickerState::presets()) tips << MidiColorPickerState::tooltip(p, t);
  EXPECT_EQ(tips.join(", "),
            "Full (127), Red (5), Orange (9), Yellow (13), Green (21), Cyan (37), Blue (45), Purple (53), Pink (57), "
            "Dim (1)");
  EXPECT_EQ(MidiColorPickerState::_getContrastColor(Qt::white), QColor(Qt::black));
  EXPECT_EQ(MidiColorPickerState::_getContrastColor(QColor(0xFF, 0xEB, 0x3B)), QColor(Qt::black));
  EXPECT_EQ(MidiColorPickerState::_getContrastColor(QColor(0x21, 0x96, 0xF3)), QColor(Qt::white));
  // This grey has channels of 158 out of 255 and still gets white, so a plain cut at the middle of
  // the range would pick the wrong colour.
  EXPECT_EQ(MidiColorPickerState::_getContrastColor(QColor(0x9E, 0x9E, 0x9E)), QColor(Qt::white));
}

class MidiDialogWidgetTest : public MidiTest {
 protected:
  // The dialogs and the coroutines work with these objects by reference, so they belong to the
  // fixture and outlive the test body.
  EnglishTexts texts;
  FakeDevicePort device;
  FakeInputPort input;
};

TEST_F(MidiDialogWidgetTest, LearnDialogCapturesRetriesAndAnswers) {
  QWidget window;
  window.resize(800, 600);
  window.show();
  std::optional<MidiMapping> answer;
  // Needed beside the answer, because an empty answer is also what a cancelled dialog gives.
  bool done = false;
  // The lambda takes pointers as parameters instead of capturing. The lambda object is gone after
  // this statement, while the coroutine, still suspended, keeps copies of its parameters.
  auto task = [](QWidget* w, MidiDevicePort* d, MidiInputPort* i, const MidiDialogTexts* t,
                 std::optional<MidiMapping>* a, bool* f) -> QCoro::Task<void> {
    *a = co_await MidiLearnDialog::show(w, *d, *i, *t);
    *f = true;
  }(&window, &device, &input, &texts, &answer, &done);
  // Lets the coroutine and posted events run, so that the dialog can be found as a child of the
  // window.
  flush();
  auto* dialog = window.findChild<MidiLearnDialog*>();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->windowTitle(), "MIDI Learn");
  EXPECT_TRUE(dialog->isModal());
  EXPECT_FALSE(dialog->useThisButton()->isVisible());
  EXPECT_EQ(dialog->findChild<QLabel*>("connectedTo")->text(), "Connected to: Launchpad X LPX MIDI");
  advance(500);  // the pulse runs on the clock

  input.triggers.add({MidiMessageType::noteOn, 9, 36, 100});
  flush();
  EXPECT_TRUE(dialog->useThisButton()->isVisible());
  EXPECT_TRUE(dialog->retryButton()->isVisible());
  // Retry drops the capture and hides the button again, but the dialog stays open and the awaiting
  // coroutine does not finish.
  dialog->retryButton()->click();
  EXPECT_FALSE(dialog->useThisButton()->isVisible());
  EXPECT_FALSE(done);
  input.triggers.add({MidiMessageType::programChange, 0, 5, 127});
  flush();
  dialog->useThisButton()->click();
  flush();
  ASSERT_TRUE(done);
  // The answer is the program change captured after the retry; nothing is left of the first note.
  EXPECT_EQ(answer, (MidiMapping{0, 5, MidiMessageType::programChange, 127}));
  EXPECT_EQ(input.triggers.listenerCount(), 0u);  // closing ends the subscription
}

TEST_F(MidiDialogWidgetTest, LearnWithoutADeviceOnlyShowsTheNotice) {
  QWidget window;
  window.resize(800, 600);
  window.show();
  device.connected = false;
  // With no device connected the call finishes by itself with an empty answer, and no dialog is
  // created.
  EXPECT_FALSE(run(MidiLearnDialog::show(&window, device, input, texts)));
  EXPECT_EQ(window.findChild<MidiLearnDialog*>(), nullptr);
  auto* bar = window.findChild<QLabel*>("midiNoticeBar");
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->text(), "No MIDI device connected. Please connect a device in Preferences.");
  // Moves the test clock by the notice's full display time, so no real waiting is needed.
  advance(MidiNoticeBar::kShowMs);
  flush();
  // Processing events by hand does not carry out deleteLater, so the deferred deletions are sent
  // explicitly. Otherwise the bar could still be found.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(window.findChild<QLabel*>("midiNoticeBar"), nullptr);

  // Cancel answers none.
  device.connected = true;
  // Starts with a value, so that an empty answer at the end proves that cancelling wrote it.
  std::optional<MidiMapping> answer = MidiMapping{};
  bool done = false;
  auto task = [](QWidget* w, MidiDevicePort* d, MidiInputPort* i, const MidiDialogTexts* t,
                 std::optional<MidiMapping>* a, bool* f) -> QCoro::Task<void> {
    *a = co_await MidiLearnDialog::show(w, *d, *i, *t);
    *f = true;
  }(&window, &device, &input, &texts, &answer, &done);
  flush();
  // A message is captured before Cancel is clicked, which shows that cancelling discards a
  // capture.
  input.triggers.add({MidiMessageType::noteOn, 0, 36, 100});
  flush();
  window.findChild<MidiLearnDialog*>()->cancelButton()->click();
  flush();
  EXPECT_TRUE(done);
  EXPECT_FALSE(answer);
}

TEST_F(MidiDialogWidgetTest, ColorPickerPresetsSliderApplyAndCancel) {
  QWidget window;
  window.resize(800, 600);
  window.show();
  std::optional<int> answer;
  bool done = false;
  // Starts a picker and returns once it is open. The local task goes out of scope here while the
  // coroutine is still suspended; QCoro lets it run on, and it writes to the answer and flag of
  // the test body.
  auto open = [&](int led) {
    done = false;
    auto t = [](QWidget* w, int led, const MidiDialogTexts* tx, std::optional<int>* a, bool* f) -> QCoro::Task<void> {
      *a = co_await MidiColorPickerDialog::show(w, led, *tx);
      *f = true;
    }(&window, led, &texts, &answer, &done);
    flush();
    return window.findChild<MidiColorPickerDialog*>();
  };

  auto* dialog = open(100);
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->slider()->value(), 100);
  for (auto* s : dialog->swatches()) EXPECT_FALSE(s->isSelected());
  EXPECT_EQ(dialog->swatches()[1]->toolTip(), "Red (5)");
  // Slider and swatches follow each other: the value 57 selects the Pink swatch, and clicking the
  // Full swatch moves the slider to 127.
  dialog->slider()->setValue(57);
  EXPECT_TRUE(dialog->swatches()[8]->isSelected());
  EXPECT_EQ(dialog->customValueLabel()->text(), "Custom Value: 57");
  QTest::mouseClick(dialog->swatches()[0], Qt::LeftButton);
  EXPECT_EQ(dialog->slider()->value(), 127);
  dialog->applyButton()->click();
  flush();
  ASSERT_TRUE(done);
  EXPECT_EQ(answer, 127);
  // Removes the closed dialog now, as the next search by type could otherwise return it instead of
  // the new one.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

  dialog = open(0);
  dialog->slider()->setValue(20);
  // The slider was moved to 20, but Cancel drops that. The answer still held 127 from the first
  // round, so finding it empty shows that it was rewritten.
  dialog->cancelButton()->click();
  flush();
  ASSERT_TRUE(done);
  EXPECT_FALSE(answer);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

  dialog = open(0);
  dialog->applyButton()->click();  // unchanged still answers the value
  flush();
  // Zero is a real answer and must not be confused with the empty one that Cancel left before.
  EXPECT_EQ(answer, 0);
}

}  // namespace

namespace {

// The dialogs read the catalogue of their window's localisation scope.
TEST_F(MidiDialogWidgetTest, TextsComeFromTheCatalogueInScope) {
  QWidget window;
  window.resize(800, 600);
  // The scope has to be in place before a dialog opens, since the calls below pass no texts of
  // their own.
  LocalizationScope::install(&window, L10nLocale(QStringLiteral("en")));
  window.show();

  device.connected = false;
  EXPECT_FALSE(run(MidiLearnDialog::show(&window, device, input)));
  EXPECT_EQ(window.findChild<QLabel*>("midiNoticeBar")->text(),
            "No MIDI device connected. Please connect a device in Preferences.");

  // Starts with a value, so that the empty answer at the end must come from Cancel.
  std::optional<int> answer = 1;
  bool done = false;
  auto t = [](QWidget* w, std::optional<int>* a, bool* f) -> QCoro::Task<void> {
    *a = co_await MidiColorPickerDialog::show(w, 45);
    *f = true;
  }(&window, &answer, &done);
  flush();
  auto* dialog = window.findChild<MidiColorPickerDialog*>();
  ASSERT_NE(dialog, nullptr);
  QStringList tips;
  for (auto* s : dialog->swatches()) tips << s->toolTip();
  // The same ten presets in the same order as in the state test, now read from the swatches
  // themselves.
  EXPECT_EQ(tips.join(", "),
            "Full (127), Red (5), Orange (9), Yellow (13), Green (21), Cyan (37), Blue (45), Purple (53), Pink (57), "
            "Dim (1)");
  EXPECT_TRUE(dialog->swatches()[6]->isSelected());
  EXPECT_EQ(dialog->customValueLabel()->text(), "Custom Value: 45");
  EXPECT_EQ(dialog->applyButton()->text(), "Apply");
  // Closing the dialog also lets the coroutine finish while the locals it points to still exist.
  dialog->cancelButton()->click();
  flush();
  EXPECT_TRUE(done);
  EXPECT_FALSE(answer);
}

}  // namespace
