#include "app/another_instance_notice.h"

#include <algorithm>

#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "app/core/theme/app_colors.h"
#include "app/core/theme/app_theme.h"

namespace quorvel {

QString AnotherInstanceNotice::headingFor(const LockAttempt& attempt) {
  if (attempt.status == LockStatus::alreadyRunning) return QStringLiteral("Quorvel is Already Running");
  return QStringLiteral("Quorvel Could Not Start");
}

QString AnotherInstanceNotice::textFor(const LockAttempt& attempt) {
  if (attempt.status == LockStatus::alreadyRunning)
    return QStringLiteral(
        "Another instance of Quorvel is already running on this computer. Please use the existing instance or "
        "close it before starting a new one.");
  return QStringLiteral(
             "Quorvel could not use its lock file (%1). Check that its folder can be written, then "
             "start Quorvel again.")
      .arg(QString::fromStdString(attempt.errorText));
}

void AnotherInstanceNotice::placeWindow(QWidget* window) {
  QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect area = screen->availableGeometry();
  // The frame the window manager draws around the window: what it gave once mapped, and at least
  // a title bar's worth above (before mapping nothing is known, and some platforms tell only a
  // border).
  constexpr int kTitleBarAllowance = 32;
  const QRect frame = window->frameGeometry();
  const QRect inner = window->geometry();
  const bool framed = window->isVisible() && frame != inner;
  const QMargins margins = framed ? QMargins(inner.left() - frame.left(), inner.top() - frame.top(),
                                             frame.right() - inner.right(), frame.bottom() - inner.bottom())
                                  : QMargins();
  const QMargins room(margins.left(), std::max(margins.top(), kTitleBarAllowance), margins.right(), margins.bottom());
  // The whole window, frame included, in the middle of the work area; one too large is made to fit.
  const QSize size = window->size().boundedTo(
      QSize(area.width() - room.left() - room.right(), area.height() - room.top() - room.bottom()));
  QRect whole(QPoint(0, 0), size.grownBy(room));
  whole.moveCenter(area.center());
  window->setGeometry(QRect(whole.topLeft() + QPoint(room.left(), room.top()), size));
}

void AnotherInstanceNotice::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (placed_) return;
  placed_ = true;
  placeWindow(window());
}

AnotherInstanceNotice::AnotherInstanceNotice(const LockAttempt& attempt, std::function<void()> exit, QWidget* parent)
    : QWidget(parent) {
  setObjectName("anotherInstanceNotice");
  // The notice comes up before the main screen has applied the theme, and a child with a style
  // sheet of its own takes the application's palette rather than its parent's: every part
  // names its colours from the theme.
  setAutoFillBackground(true);
  setPalette(appPalette());
  auto* outer = new QVBoxLayout(this);
  outer->setAlignment(Qt::AlignCenter);
  auto* box = new QWidget(this);
  box->setMaximumWidth(400);
  auto* col = new QVBoxLayout(box);
  col->setSpacing(14);
  auto* mark = new QLabel(QString::fromUtf8("\u26A0"), box);
  mark->setAlignment(Qt::AlignCenter);
  mark->setStyleSheet(QString("color: %1; font-size: 48px;").arg(AppColors::warning().name()));
  auto* heading = new QLabel(headingFor(attempt), box);
  heading->setObjectName("noticeHeading");
  heading->setAlignment(Qt::AlignCenter);
  heading->setStyleSheet(
      QString("color: %1; font-size: 20px; font-weight: bold;").arg(AppColors::textPrimary().name()));
  auto* text = new QLabel(textFor(attempt), box);
  text->setObjectName("noticeText");
  text->setAlignment(Qt::AlignCenter);
  text->setWordWrap(true);
  text->setStyleSheet(QString("color: %1;").arg(AppColors::textSecondary().name()));
  auto* button = new QPushButton(QStringLiteral("Exit"), box);
  button->setObjectName("noticeExit");
  button->setMinimumWidth(120);
  button->setStyleSheet(primaryButtonStyle());
  connect(button, &QPushButton::clicked, this, [exit]() {
    if (exit) exit();
  });
  col->addWidget(mark);
  col->addWidget(heading);
  col->addWidget(text);
  col->addWidget(button, 0, Qt::AlignCenter);
  outer->addWidget(box, 0, Qt::AlignCenter);
  // The one control takes the keyboard focus: Space or Enter ends the process too.
  setFocusProxy(button);
  button->setAutoDefault(true);
}

}  // namespace quorvel
