// The main window's file and folder pickers in a right-to-left language: Qt's own texts in the
// operator's language, and paths laid out left to right.
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStyle>

#include "app/core/widgets/icon_text_button.h"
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
  // A style sheet as the program's main window has (its menus' look): Qt then draws every widget
  // below it, the picker's too, with its style sheet style.
  window.setStyleSheet(QStringLiteral("QMenu { padding: 4px; }"));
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

  // The folder box draws its path the same in Arabic as in English: Qt paints a box's text in
  // the application's direction, which would show "/tmp" as "tmp/".
  dialog->setDirectory(QStringLiteral("/tmp"));
  ASSERT_TRUE(qvtest::waitFor([&] { return lookIn->currentText() == QStringLiteral("/tmp"); }));
  const QImage inArabic = lookIn->grab().toImage();
  QGuiApplication::setLayoutDirection(Qt::LeftToRight);
  const QImage inEnglish = lookIn->grab().toImage();
  QGuiApplication::setLayoutDirection(Qt::RightToLeft);
  ASSERT_EQ(inArabic.size(), inEnglish.size());
  EXPECT_TRUE(inArabic == inEnglish) << "the folder box's path moved with the application's direction";

  // Cancel, with the icon it has on the desktop, is drawn as the program's buttons with an icon:
  // Qt would push its text against the far edge, cut by the frame.
  auto* buttons = dialog->findChild<QDialogButtonBox*>("buttonBox");
  ASSERT_NE(buttons, nullptr);
  QPushButton* cancel = buttons->button(QDialogButtonBox::Cancel);
  ASSERT_NE(cancel, nullptr);
  if (cancel->icon().isNull()) cancel->setIcon(cancel->style()->standardIcon(QStyle::SP_DialogCancelButton));
  ASSERT_FALSE(cancel->text().isEmpty());
  cancel->setAutoDefault(false);
  const QImage drawn = cancel->grab().toImage();
  auto* reference = new IconTextButton(cancel->icon(), cancel->text(), buttons);  // the box's, as Cancel is
  reference->setAutoDefault(false);
  reference->setFixedSize(cancel->size());
  reference->show();
  EXPECT_TRUE(drawn == reference->grab().toImage());
  dialog->reject();
  EXPECT_TRUE(qvtest::waitFor([&] { return done; }));
}

}  // namespace
