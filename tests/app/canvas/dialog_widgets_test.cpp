// The dialogs and the display box as widgets: Enter submits the URL, errors show under the field
// and vanish with the next keystroke, Clear answers a clear request, the canvas extension steps
// and Apply, and a box's tap, menu and close-menus signal.
#include <QtTest/QTest>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>

#include "app/features/canvas/canvas_extension_dialog.h"
#include "app/features/canvas/display_box_widget.h"
#include "app/features/dialogs/canvas_dialog_port.h"
#include "app/features/dialogs/content_settings_dialog.h"
#include "app/features/dialogs/url_input_dialog.h"
#include "app/l10n/localization_scope.h"
#include "support/qv_test.h"

using namespace quorvel;

namespace {

// Every test gets its own root widget, with English installed before the root is shown. The tests
// compare exact English texts and look dialogs up as children of this root, so both must be in
// place before a dialog opens.
class ScopedRoot : public ::testing::Test {
 protected:
  void SetUp() override {
    LocalizationScope::install(&root, L10nLocale::parse("en"));
    root.resize(800, 600);
    root.show();
  }
  QWidget root;
};

// Stands in for the real dialogs. Each call writes a short name into opened and finishes at once
// with no answer, so a test can read which dialogs the box asked for, and in what order, without
// one appearing.
class RecordingDialogs : public CanvasDialogPort {
 public:
  std::vector<std::string> opened;
  QCoro::Task<std::optional<QString>> pickFile(QStringList) override {
    opened.push_back("file");
    co_return std::nullopt;
  }
  QCoro::Task<std::optional<QString>> showContentTypePicker() override {
    opened.push_back("type");
    co_return std::nullopt;
  }
  QCoro::Task<std::optional<MediaItem>> showUrlInput() override {
    opened.push_back("url");
    co_return std::nullopt;
  }
  QCoro::Task<std::optional<ContentSettingsResult>> showContentSettings(MediaItem, DisplayMode, QString) override {
    opened.push_back("settings");
    co_return std::nullopt;
  }
};

// The state is a counter, so each raise sets a value one higher than the last and is a change of
// state.
class CloseSignal : public qv::Notifier<int> {
 public:
  void raise() { setState(state() + 1); }
};

}  // namespace

TEST_F(ScopedRoot, UrlDialogSubmitsOnEnterAndShowsErrorsUntilTheNextKey) {
  std::optional<MediaItem> answer;
  bool done = false;
  // The coroutine reaches answer and done through the lambda's captures, which live in body
  // itself. So body must be a named variable that outlasts the wait; a temporary lambda would
  // leave the resumed coroutine with dangling captures.
  auto body = [&]() -> QCoro::Task<void> {
    answer = co_await UrlInputDialog::show(&root);
    done = true;
  };
  auto task = body();
  // The dialog is looked up only after pending events have run.
  qvtest::drainEvents();
  auto* dialog = root.findChild<UrlInputDialog*>();
  ASSERT_TRUE(dialog);
  EXPECT_EQ(dialog->windowTitle(), "Enter Web Page URL");
  QTest::keyClicks(dialog->field(), "http://example.org");
  QTest::keyClick(dialog->field(), Qt::Key_Return);
  // A refused address leaves the dialog open, so the awaiting coroutine has not moved on.
  EXPECT_FALSE(done);
  EXPECT_EQ(dialog->errorLabel()->text(), "Only HTTPS URLs are supported");
  EXPECT_FALSE(dialog->errorLabel()->isHidden());
  dialog->field()->clear();
  QTest::keyClicks(dialog->field(), "example.org");
  // isHidden() reads the label's own hidden flag, so the result does not depend on whether its
  // parents are on screen.
  EXPECT_TRUE(dialog->errorLabel()->isHidden()) << "typing clears the error";
  // Index 3 is the choice that comes back as oneHour in the answer.
  dialog->refreshBox()->setCurrentIndex(3);
  QTest::keyClick(dialog->field(), Qt::Key_Return);
  qvtest::drainEvents();
  ASSERT_TRUE(done);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->path, "https://example.org");
  EXPECT_EQ(answer->refreshInterval, WebRefreshInterval::oneHour);
}

TEST_F(ScopedRoot, ContentSettingsClearAndCancel) {
  // "clearButton" is the object name of a real button; "cancel" only selects the branch that calls
  // reject().
  for (const char* button : {"clearButton", "cancel"}) {
    std::optional<ContentSettingsResult> answer;
    bool done = false;
    auto body = [&]() -> QCoro::Task<void> {
      answer =
          co_await ContentSettingsDialog::show(&root, MediaItem::video("/v/a.mp4"), DisplayMode::spanned, "Display 1");
      done = true;
    };
    auto task = body();
    qvtest::drainEvents();
    auto* dialog = root.findChild<ContentSettingsDialog*>();
    ASSERT_TRUE(dialog);
    // The fit mode is changed first in both rounds, so cancelling has an unsaved change to drop.
    dialog->selectFitMode(ContentFitMode::stretch);
    if (std::string(button) == "cancel") {
      dialog->reject();
    } else {
      dialog->findChild<QPushButton*>(button)->click();
    }
    qvtest::drainEvents();
    ASSERT_TRUE(done) << button;
    if (std::string(button) == "cancel") {
      EXPECT_FALSE(answer) << "cancel after changes answers nothing";
    } else {
      ASSERT_TRUE(answer);
      // Clear and cancel both come back without an item. They differ in that clear gives an answer
      // with its flag set, while cancel gives no answer at all.
      EXPECT_TRUE(answer->clear);
      EXPECT_FALSE(answer->item);
    }
  }
}

TEST_F(ScopedRoot, CanvasExtensionDialogStepsResetAndApply) {
  std::vector<GlobalCanvasExtension> applied;
  auto* dialog = new CanvasExtensionDialog(
      {1000, 0, 0, 98000}, [&](const GlobalCanvasExtension& e) { applied.push_back(e); }, &root);
  dialog->open();
  EXPECT_EQ(dialog->field(CanvasExtensionModel::Side::left)->text(), "1000");
  QPushButton* minusLeft = dialog->stepButton(0, "-L");
  ASSERT_TRUE(minusLeft);
  EXPECT_EQ(minusLeft->toolTip(), "Remove 1920px from Left");
  // 1000 - 1920 would be -920; the field stops at 0.
  minusLeft->click();
  EXPECT_EQ(dialog->field(CanvasExtensionModel::Side::left)->text(), "0");
  dialog->stepButton(1, "+B")->click();
  // The bottom starts at 98000 and stops at the upper limit of 99999, so the step cuts off at five
  // digits.
  EXPECT_EQ(dialog->field(CanvasExtensionModel::Side::bottom)->text(), "99999");
  // The keys go in behind the "0" already there and the x is refused, which gives "0125"; the
  // leading zero stays in the text.
  QTest::keyClicks(dialog->field(CanvasExtensionModel::Side::top), "12x5");
  EXPECT_EQ(dialog->field(CanvasExtensionModel::Side::top)->text(), "0125") << "digits only";
  EXPECT_TRUE(applied.empty()) << "nothing is applied before Apply";
  dialog->resetAll();
  dialog->findChild<QPushButton*>("applyButton")->click();
  ASSERT_EQ(applied.size(), 1u);
  // After the reset, Apply reports one extension equal to a default one; the earlier steps and
  // typing leave no trace.
  EXPECT_EQ(applied[0], GlobalCanvasExtension{});
  EXPECT_FALSE(dialog->isVisible());
  // Apply only hides the dialog. Its callback refers to the local applied, while root outlives
  // this test body, so the dialog is deleted here and not left to its parent.
  delete dialog;
}

TEST_F(ScopedRoot, BoxTapsMenusAndTheCloseSignal) {
  RecordingDialogs dialogs;
  CanvasEnvironment env;
  env.webViewChannel = nullptr;
  qv::VirtualClock clock;
  env.clock = &clock;
  env.dialogs = &dialogs;
  auto* box = new DisplayBoxWidget(env, &root);
  box->setGeometry(10, 10, 320, 180);
  box->show();
  CloseSignal close;
  std::vector<std::string> taps;
  DisplayBoxInputs in;
  in.display.id = "d1";
  in.display.name = "Display 1";
  in.display.bounds = {0, 0, 1920, 1080};
  in.callbacks.onDisplayTap = [&](const std::string& id) { taps.push_back(id); };
  in.closeMenusSignal = &close;
  box->setInputs(in);
  EXPECT_EQ(box->currentView(), BoxView::empty);
  QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, QPoint(100, 60));
  qvtest::drainEvents();
  EXPECT_EQ(taps, (std::vector<std::string>{"d1"}));
  // The tap is reported to the callback and also opens the type picker. The picker answers
  // nothing, so no second dialog follows.
  EXPECT_EQ(dialogs.opened, (std::vector<std::string>{"type"}));

  in.contentItem = MediaItem::fromPath("/p/a.png");
  // The new item reaches the box through a second setInputs. The same click now leads to the
  // settings instead of the type picker.
  box->setInputs(in);
  QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, QPoint(100, 60));
  qvtest::drainEvents();
  EXPECT_EQ(dialogs.opened.back(), "settings");

  // The menu position is in global coordinates, hence the mapping from the box.
  box->showContextMenu(box->mapToGlobal(QPoint(50, 50)));
  qvtest::drainEvents();
  ASSERT_TRUE(box->openMenu());
  // A divider is an action of a QMenu too, so 3 + 1 + 4 makes 8.
  EXPECT_EQ(box->openMenu()->actions().size(), 8) << "three loads, a divider and four content entries";
  close.raise();
  qvtest::drainEvents();
  // The menu may be gone or merely hidden; either counts as closed.
  EXPECT_TRUE(!box->openMenu() || !box->openMenu()->isVisible()) << "the close-menus signal closes it";
}
