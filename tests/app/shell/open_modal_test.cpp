// Awaiting a dialog over the main window: a dialog that finishes while it opens (its show event
// ends at once what it shows) counts as finished, leaves no window on screen and the main window
// answers clicks and keys again; and Go Live's loop preparation with every video of the show gone
// goes on with the main window answering.
#include <QtGui/QGuiApplication>
#include <QtGui/QWindow>
#include <QtTest/QTest>
#include <QtWidgets/QDialog>
#include <QtWidgets/QPushButton>
#include <optional>

#include "app/core/utils/detached_task.h"
#include "app/core/widgets/modal.h"
#include "app/l10n/app_localizations_delegate.h"
#include "app/qt_dialog_port.h"
#include "support/qv_test.h"

namespace {

using namespace quorvel;

// A dialog whose show event closes it with `code`; with no code it stays open until told.
class ClosesWhileOpening : public QDialog {
 public:
  ClosesWhileOpening(QWidget* parent, std::optional<int> code) : QDialog(parent), code_(code) {
    setWindowModality(Qt::WindowModal);
    resize(200, 100);
  }

 protected:
  void showEvent(QShowEvent* e) override {
    QDialog::showEvent(e);
    if (code_) done(*code_);
  }

 private:
  std::optional<int> code_;
};

template <typename T>
QCoro::Task<void> keep(QCoro::Task<T> task, std::optional<T>* out) {
  T value = co_await std::move(task);
  *out = value;
}

// The main window: a button that counts its clicks, fed through the window system's input path,
// which drops input for a window a modal window blocks.
class OpenModalTest : public qvtest::UserDirTest {
 protected:
  void SetUp() override {
    UserDirTest::SetUp();
    window_.resize(640, 480);
    button_ = new QPushButton("Answer", &window_);
    button_->setGeometry(20, 20, 120, 40);
    QObject::connect(button_, &QPushButton::clicked, [this]() { ++clicks_; });
    window_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window_));
  }

  // A click on the button and Space with the button focused each press it.
  bool windowAnswers() {
    const int before = clicks_;
    QTest::mouseClick(window_.windowHandle(), Qt::LeftButton, {}, button_->geometry().center());
    qvtest::drainEvents();
    const bool clicked = clicks_ == before + 1;
    window_.activateWindow();
    button_->setFocus();
    QTest::keyClick(window_.windowHandle(), Qt::Key_Space);
    qvtest::drainEvents();
    return clicked && clicks_ == before + 2;
  }

  // Any window of this process still shown besides the main window.
  std::vector<QWindow*> otherShownWindows() const {
    std::vector<QWindow*> shown;
    for (QWindow* w : QGuiApplication::topLevelWindows())
      if (w != window_.windowHandle() && w->isVisible()) shown.push_back(w);
    return shown;
  }

  QWidget window_;
  QPushButton* button_ = nullptr;
  int clicks_ = 0;
};

TEST_F(OpenModalTest, ADialogThatFinishesWhileItOpensCountsAsFinishedAndTheWindowAnswers) {
  ASSERT_TRUE(windowAnswers());
  for (int code : {int(QDialog::Accepted), int(QDialog::Rejected)}) {
    SCOPED_TRACE(code);
    QPointer<QDialog> dialog = new ClosesWhileOpening(&window_, code);
    std::optional<int> answer;
    spawnDetached(keep(openModal(dialog), &answer), "modal under test");
    ASSERT_TRUE(qvtest::waitFor([&]() { return answer.has_value(); }, 10000)) << "the flow never heard the answer";
    EXPECT_EQ(*answer, code);
    EXPECT_EQ(QGuiApplication::modalWindow(), nullptr);
    EXPECT_TRUE(otherShownWindows().empty()) << "a blank dialog window left on screen";
    EXPECT_TRUE(windowAnswers());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(dialog.isNull()) << "deleted once the flow has it";
  }
}

// The usual case stays as it was: the window is blocked while the dialog is open and answers again
// once it closes.
TEST_F(OpenModalTest, ADialogClosedLaterBlocksTheWindowUntilItCloses) {
  QPointer<QDialog> dialog = new ClosesWhileOpening(&window_, std::nullopt);
  std::optional<int> answer;
  spawnDetached(keep(openModal(dialog), &answer), "modal under test");
  ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
  EXPECT_EQ(QGuiApplication::modalWindow(), dialog->windowHandle());
  EXPECT_FALSE(windowAnswers());
  EXPECT_FALSE(answer.has_value());
  dialog->accept();
  ASSERT_TRUE(qvtest::waitFor([&]() { return answer.has_value(); }, 10000));
  EXPECT_EQ(*answer, int(QDialog::Accepted));
  EXPECT_TRUE(windowAnswers());
}

// Go Live with seamless looping and every video of the show gone (a removed media folder, an
// unplugged drive): the loop copies have nothing to copy, which is no error, so the preparation
// answers that Go Live goes on, and the main window answers.
TEST_F(OpenModalTest, GoLivesLoopPreparationWithEveryVideoGoneGoesOnAndTheWindowAnswers) {
  const std::unique_ptr<AppLocalizations> en = lookupAppLocalizations(L10nLocale("en"));
  QtDialogPort port(
      &window_, [&]() -> const AppLocalizations& { return *en; }, "1.2.3");
  const VideoAudioNeeds gone{{root() + "/media/opening.mp4", true}, {root() + "/media/loop.mp4", false}};
  std::optional<bool> goOn;
  spawnDetached(keep(port.showOptimizingVideo(gone), &goOn), "loop preparation under test");
  ASSERT_TRUE(qvtest::waitFor([&]() { return goOn.has_value(); }, 10000)) << "Go Live never went on";
  EXPECT_TRUE(*goOn);
  EXPECT_EQ(QGuiApplication::modalWindow(), nullptr);
  EXPECT_TRUE(otherShownWindows().empty()) << "the optimizing dialog's window left on screen";
  EXPECT_TRUE(port.isTopPage());
  EXPECT_TRUE(windowAnswers());
}

}  // namespace
