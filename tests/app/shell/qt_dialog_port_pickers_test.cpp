// The main window's file and folder pickers in a right-to-left language: Qt's own texts in the
// operator's language, and paths laid out left to right.
#include <QtGui/QGuiApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>

#include "app/l10n/app_localizations_delegate.h"
#include "app/l10n/localization_scope.h"
#include "app/qt_dialog_port.h"
#include "support/qv_test.h"

namespace {

using namespace quorvel;

TEST(QtDialogPortPickers, APickerInArabicSpeaksArabicAndKeepsPathsLeftToRight) {
  QWidget window;
  struct RestoreEnglish {
    QWidget* root;
    ~RestoreEnglish() {
      LocalizationScope::install(root, L10nLocale::parse("en"), ScopeReach::application);
      QGuiApplication::setLayoutDirection(Qt::LeftToRight);
    }
  } restore{&window};
  auto* scope = LocalizationScope::install(&window, L10nLocale::parse("ar"), ScopeReach::application);
  window.resize(900, 700);
  window.show();
  QtDialogPort port(
      &window, [&]() -> const AppLocalizations& { return *scope->catalogue(); }, "1.2.3");

  bool done = false;
  auto body = [&]() -> QCoro::Task<void> {
    co_await port.pickFolder(QStringLiteral("folder"));
    done = true;
  };
  auto task = body();
  QFileDialog* dialog = nullptr;
  ASSERT_TRUE(qvtest::waitFor([&] { return (dialog = window.findChild<QFileDialog*>()) != nullptr; }));
  auto* lookIn = dialog->findChild<QComboBox*>("lookInCombo");
  auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
  auto* lookInLabel = dialog->findChild<QLabel*>("lookInLabel");
  ASSERT_TRUE(lookIn && name && lookInLabel) << "Qt's own file dialog, not a native one";
  EXPECT_TRUE(dialog->isRightToLeft());
  EXPECT_EQ(lookIn->layoutDirection(), Qt::LeftToRight);
  EXPECT_EQ(name->layoutDirection(), Qt::LeftToRight);
  EXPECT_NE(lookInLabel->text(), "Look in:") << "Qt's texts are in Arabic";
  dialog->reject();
  EXPECT_TRUE(qvtest::waitFor([&] { return done; }));
}

}  // namespace
