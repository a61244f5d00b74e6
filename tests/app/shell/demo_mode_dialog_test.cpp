// The demo mode dialog: its counters stay within 1–6 columns and 1–4 rows, the summary follows the
// grid, and the dialog answers the grid shown on Enter Demo Mode and nothing on Cancel.
#include <gtest/gtest.h>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include "app/features/dialogs/demo_mode_dialog.h"
#include "app/features/dialogs/demo_mode_grid.h"
#include "app/l10n/app_localizations_delegate.h"
#include "app/qt_dialog_port.h"
#include "support/qv_test.h"

namespace {

using namespace quorvel;

// Every case starts from a fresh grid and applies its steps in a fixed order, columns before rows
// and removals before additions. The expected figures follow from 1920×1080 per cell: 3 columns by
// 2 rows give 6 displays on a 5760×2160 canvas.
TEST(DemoModeGrid, StepsStayWithinTheBoundsAndTheFiguresFollow) {
  struct Case {
    int removeColumns, addColumns, removeRows, addRows;
    int columns, rows;
    bool canRemoveColumn, canAddColumn, canRemoveRow, canAddRow;
    int count, width, height;
  };
  const Case cases[] = {
      {0, 0, 0, 0, 2, 1, true, true, false, true, 2, 3840, 1080},     // as it opens
      {1, 0, 0, 0, 1, 1, false, true, false, true, 1, 1920, 1080},    // the smallest grid
      {5, 0, 3, 0, 1, 1, false, true, false, true, 1, 1920, 1080},    // steps below 1 are refused
      {0, 4, 0, 3, 6, 4, true, false, true, false, 24, 11520, 4320},  // the largest grid
      {0, 9, 0, 9, 6, 4, true, false, true, false, 24, 11520, 4320},  // steps beyond it are refused
      {0, 1, 0, 1, 3, 2, true, true, true, true, 6, 5760, 2160},
  };
  for (const Case& c : cases) {
    // The step counts are relative to the opening 2×1 grid, so a grid kept from the previous case
    // would shift every expectation.
    DemoModeGrid grid;
    for (int i = 0; i < c.removeColumns; ++i) grid.removeColumn();
    for (int i = 0; i < c.addColumns; ++i) grid.addColumn();
    for (int i = 0; i < c.removeRows; ++i) grid.removeRow();
    for (int i = 0; i < c.addRows; ++i) grid.addRow();
    SCOPED_TRACE(testing::Message() << c.columns << "x" << c.rows);
    EXPECT_EQ(grid.columns(), c.columns);
    EXPECT_EQ(grid.rows(), c.rows);
    EXPECT_EQ(grid.canRemoveColumn(), c.canRemoveColumn);
    EXPECT_EQ(grid.canAddColumn(), c.canAddColumn);
    EXPECT_EQ(grid.canRemoveRow(), c.canRemoveRow);
    EXPECT_EQ(grid.canAddRow(), c.canAddRow);
    EXPECT_EQ(grid.displayCount(), c.count);
    EXPECT_EQ(grid.canvasWidth(), c.width);
    EXPECT_EQ(grid.canvasHeight(), c.height);
    EXPECT_EQ(grid.config().columns, c.columns);
    EXPECT_EQ(grid.config().rows, c.rows);
  }
}

// Runs the real dialog without blocking: the window is the dialog's parent, which is how a test
// finds it and presses its buttons.
class DemoModeDialogPort : public testing::Test {
 protected:
  void SetUp() override {
    window.resize(800, 600);
    window.show();
  }
  // Opens the dialog through the port, lets `operate` press its buttons, and gives the answer.
  template <typename Operate>
  std::optional<DemoDisplayConfig> answer(Operate operate) {
    QtDialogPort port(
        &window, [&]() -> const AppLocalizations& { return *en; }, "1.2.3");
    std::optional<DemoDisplayConfig> result;
    bool done = false;
    // The coroutine's captures live in this lambda object, not in the coroutine's frame, so the
    // lambda and the locals it refers to must outlive the task. Calling a temporary lambda here
    // would leave them dangling.
    auto body = [&]() -> QCoro::Task<void> {
      result = co_await port.showDemoModeDialog();
      done = true;
    };
    auto task = body();
    // The task has run as far as its wait on the dialog; handling the pending events lets the
    // dialog finish opening before it is looked up.
    qvtest::drainEvents();
    auto* dialog = window.findChild<DemoModeDialog*>();
    EXPECT_NE(dialog, nullptr);
    // An ASSERT macro returns void and cannot be used in a function with a result, hence the
    // EXPECT above and this explicit return.
    if (!dialog) return std::nullopt;
    EXPECT_FALSE(port.isTopPage());
    operate(*dialog);
    qvtest::drainEvents();
    // A cancelled dialog and one that never finished both leave the result empty; this flag tells
    // them apart.
    EXPECT_TRUE(done);
    return result;
  }
  static QPushButton* button(QDialog& d, const char* name) { return d.findChild<QPushButton*>(name); }
  static QString summary(QDialog& d) { return d.findChild<QLabel*>("demoSummary")->text(); }

  // Declared before the window so that it is destroyed after it: no child widget outlives the
  // texts it was built with.
  std::unique_ptr<AppLocalizations> en = lookupAppLocalizations(L10nLocale("en"));
  QWidget window;
};

// Each call opens a new dialog at 2×1, whatever the last one answered. After the 1×1 answer, four
// presses on plus still reach 6 columns; starting from 1 they would stop at 5.
TEST_F(DemoModeDialogPort, ConfirmAnswersTheGridShownAndTheButtonsFollowTheBounds) {
  const auto opened = answer([](QDialog& d) {
    EXPECT_EQ(summary(d), QString("2 displays • 3840×1080 total canvas"));
    button(d, "enterDemoModeButton")->click();
  });
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(opened->columns, 2);
  EXPECT_EQ(opened->rows, 1);

  const auto smallest = answer([](QDialog& d) {
    button(d, "columnsMinus")->click();
    EXPECT_FALSE(button(d, "columnsMinus")->isEnabled());
    EXPECT_FALSE(button(d, "rowsMinus")->isEnabled());
    EXPECT_EQ(summary(d), QString("1 display • 1920×1080 total canvas"));
    button(d, "enterDemoModeButton")->click();
  });
  ASSERT_TRUE(smallest.has_value());
  EXPECT_EQ(smallest->columns, 1);
  EXPECT_EQ(smallest->rows, 1);

  const auto largest = answer([](QDialog& d) {
    for (int i = 0; i < 4; ++i) button(d, "columnsPlus")->click();
    for (int i = 0; i < 3; ++i) button(d, "rowsPlus")->click();
    EXPECT_FALSE(button(d, "columnsPlus")->isEnabled());
    EXPECT_FALSE(button(d, "rowsPlus")->isEnabled());
    EXPECT_EQ(d.findChild<QLabel*>("columnsValue")->text(), QString("6"));
    EXPECT_EQ(summary(d), QString("24 displays • 11520×4320 total canvas"));
    button(d, "enterDemoModeButton")->click();
  });
  ASSERT_TRUE(largest.has_value());
  EXPECT_EQ(largest->columns, 6);
  EXPECT_EQ(largest->rows, 4);
}

// QDialog turns the Escape key into reject(), so the second call takes that path without needing
// keyboard focus.
TEST_F(DemoModeDialogPort, CancelAndEscapeAnswerNothing) {
  EXPECT_FALSE(answer([](QDialog& d) { button(d, "cancelButton")->click(); }).has_value());
  EXPECT_FALSE(answer([](QDialog& d) { d.reject(); }).has_value());
}

}  // namespace
