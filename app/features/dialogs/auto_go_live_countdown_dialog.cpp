/*
 * Shows a countdown and turns its result into the dialog's return code. Showing the dialog starts
 * the countdown, whose onChanged calls refresh() to update the seconds and, once there is a
 * result, to close the window. A separate timer repaints the ring between ticks. Cancel and
 * reject() do not close anything themselves; they end the countdown and leave the closing to
 * refresh().
 */
#include "app/features/dialogs/auto_go_live_countdown_dialog.h"

#include <QtCore/QTimer>
#include <QtGui/QPainter>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "app/core/widgets/display_text.h"
#include "app/l10n/app_localizations.h"

namespace quorvel {

namespace {

// The ring of the time left with the whole seconds in its centre.
class CountdownRing : public QWidget {
 public:
  CountdownRing(const AutoGoLiveCountdown& countdown, QWidget* parent) : QWidget(parent), countdown_(countdown) {
    setObjectName("countdownRing");
    setFixedSize(100, 100);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The 8 px pen is centred on the outline and reaches 4 px beyond it, so the inset of 5 keeps
    // the stroke inside the widget.
    const QRectF box = QRectF(rect()).adjusted(5, 5, -5, -5);
    p.setPen(QPen(QColor(70, 70, 70), 8));
    p.drawEllipse(box);
    p.setPen(QPen(QColor(230, 60, 60), 8, Qt::SolidLine, Qt::RoundCap));
    // Qt counts angles in sixteenths of a degree, from three o'clock and anticlockwise. The arc
    // therefore starts at the top (90 * 16) and runs clockwise; a share of 0.5 gives -2880, half a
    // turn.
    p.drawArc(box, 90 * 16, static_cast<int>(-360.0 * 16 * countdown_.remainingShare()));
    QFont f = font();
    f.setPixelSize(36);
    f.setBold(true);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(rect(), Qt::AlignCenter, QString::number(countdown_.remainingSeconds()));
  }

 private:
  const AutoGoLiveCountdown& countdown_;
};

}  // namespace

AutoGoLiveCountdownDialog::AutoGoLiveCountdownDialog(QWidget* parent, qv::Clock& clock, const AppLocalizations& l10n)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint),
      l10n_(l10n),
      countdown_(std::make_unique<AutoGoLiveCountdown>(clock)) {
  setObjectName("autoGoLiveCountdownDialog");
  setFixedWidth(280);
  setStyleSheet("QDialog { background: #2b2b2b; border-radius: 8px; } QLabel { color: white; }");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(20, 20, 20, 20);
  layout->setSpacing(12);
  ring_ = new CountdownRing(*countdown_, this);
  layout->addWidget(ring_, 0, Qt::AlignHCenter);
  auto* title = new QLabel(l10n_.goLive_countdownTitle(), this);
  title->setObjectName("countdownTitle");
  title->setAlignment(Qt::AlignCenter);
  title->setStyleSheet("font-size: 18px; font-weight: bold;");
  layout->addWidget(title);
  subtitle_ = new QLabel(this);
  subtitle_->setObjectName("countdownSubtitle");
  subtitle_->setAlignment(Qt::AlignCenter);
  layout->addWidget(subtitle_);
  auto* cancel = new QPushButton(buttonText(l10n_.label_cancel()), this);
  cancel->setObjectName("countdownCancel");
  cancel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  connect(cancel, &QPushButton::clicked, this, [this]() { countdown_->cancel(); });
  layout->addWidget(cancel);

  countdown_->onChanged = [this]() { refresh(); };
  // The ring empties smoothly between the whole-second ticks.
  repaint_ = new QTimer(this);
  // At 50 ms there are 300 repaints in 15 s, each shortening the arc by about 1.2 degrees.
  repaint_->setInterval(50);
  connect(repaint_, &QTimer::timeout, ring_, qOverload<>(&QWidget::update));
  refresh();
}

AutoGoLiveCountdownDialog::~AutoGoLiveCountdownDialog() { countdown_->onChanged = nullptr; }

void AutoGoLiveCountdownDialog::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  // Showing the dialog again does not restart the count, since start() returns early once it has
  // run.
  countdown_->start();
  repaint_->start();
}

// The base reject() is left out on purpose of order: the countdown gets its result first, and
// refresh() then closes the dialog with Rejected.
void AutoGoLiveCountdownDialog::reject() { countdown_->cancel(); }

void AutoGoLiveCountdownDialog::refresh() {
  subtitle_->setText(l10n_.goLive_countdownSubtitle(countdown_->remainingSeconds()));
  ring_->update();
  // done() hides the dialog, so the visibility test also stops a second close. A cancel and a
  // session lock both return Rejected; only the countdown's result tells them apart.
  if (const auto& r = countdown_->result(); r && isVisible()) {
    repaint_->stop();
    done(r == AutoGoLiveResult::completed ? QDialog::Accepted : QDialog::Rejected);
  }
}

}  // namespace quorvel
