#include "app/features/midi/presentation/midi_notice_bar.h"

#include <QtCore/QPointer>
#include <QtWidgets/QLabel>
#include <QtWidgets/QWidget>

#include "engine/clock.h"

namespace quorvel {

namespace {
struct TimerHolder : QObject {
  using QObject::QObject;
  qv::Timer timer;
};
}  // namespace

QLabel* MidiNoticeBar::showError(QWidget* context, const QString& text) {
  if (!context) return nullptr;
  QWidget* window = context->window();
  auto* bar = new QLabel(text, window);
  bar->setObjectName(QStringLiteral("midiNoticeBar"));
  bar->setWordWrap(true);
  bar->setContentsMargins(16, 12, 16, 12);
  bar->setStyleSheet(QStringLiteral("background-color: #C62828; color: white;"));
  bar->setFixedWidth(window->width());
  bar->adjustSize();
  bar->move(0, window->height() - bar->height());
  bar->raise();
  bar->show();
  // The timer lives as long as the bar: a detached clock timer would be dropped at once.
  auto* holder = new TimerHolder(bar);
  holder->timer = qv::Clock::instance().singleShot(kShowMs, [bar]() { delete bar; });
  return bar;
}

}  // namespace quorvel
