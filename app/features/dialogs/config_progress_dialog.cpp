/*
 * Draws a ConfigProgress and follows it until its operation ends. The dialog takes the state's
 * single onChanged slot, so each report and the end of the run lead to refresh(), which rewrites
 * the widgets from the state and closes the dialog once it is finished. Until then reject() and
 * closeEvent() refuse to close it. The state is shared and may outlive the dialog, while the
 * localisation object is held by reference and must outlive it.
 */
#include "app/features/dialogs/config_progress_dialog.h"

#include <QtCore/QVariantAnimation>
#include <QtGui/QCloseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QVBoxLayout>

#include "app/core/widgets/dialog_parts.h"
#include "app/core/widgets/glyphs.h"
#include "app/l10n/app_localizations.h"

namespace quorvel {

namespace {

// The bar counts in thousandths, so it moves between whole percentages: 0.4567 sets it to 456
// while the label reads 45%.
constexpr int kProgressSteps = 1000;

// A 20 by 20 ring segment turning once a second, drawn with a 2 px stroke.
class SpinningIndicator : public QWidget {
 public:
  explicit SpinningIndicator(QWidget* parent) : QWidget(parent), turn_(new QVariantAnimation(this)) {
    setObjectName("progressSpinner");
    setFixedSize(20, 20);
    turn_->setStartValue(0);
    turn_->setEndValue(360);
    turn_->setDuration(1000);
    // A loop count of -1 repeats until the animation is destroyed with its parent widget. 0 and
    // 360 are the same angle, so the restart shows no jump.
    turn_->setLoopCount(-1);
    connect(turn_, &QVariantAnimation::valueChanged, this, [this] { update(); });
    turn_->start();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(tones::info, 2, Qt::SolidLine, Qt::RoundCap));
    const int start = turn_->currentValue().toInt();
    // drawArc takes sixteenths of a degree and counts anticlockwise, so the negated start turns
    // the ring clockwise: at 90 degrees it is -1440. The span of 270 * 16 leaves a quarter open,
    // and the inset of 1 keeps the 2 px stroke inside the widget.
    p.drawArc(QRectF(rect()).adjusted(1, 1, -1, -1), -start * 16, 270 * 16);
  }

 private:
  QVariantAnimation* turn_;
};

}  // namespace

ConfigProgressDialog::ConfigProgressDialog(QWidget* parent, std::shared_ptr<ConfigProgress> progress,
                                           const AppLocalizations& l10n)
    : QDialog(parent), l10n_(l10n), progress_(std::move(progress)) {
  setObjectName(progress_->kind() == ConfigProgressKind::exporting ? "exportProgressDialog" : "importProgressDialog");
  setWindowTitle(progress_->title(l10n_));
  // No close button in the title bar: the dialog ends with its operation.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(20, 18, 20, 18);
  layout->setSpacing(12);

  auto* title = new QHBoxLayout;
  title->setSpacing(10);
  title->addWidget(new SpinningIndicator(this));
  title->addWidget(dialogTitle(progress_->title(l10n_), this), 1);
  layout->addLayout(title);

  status_ = new QLabel(this);
  status_->setObjectName("progressStatus");
  status_->setFixedWidth(kContentWidth);
  layout->addWidget(status_);

  bar_ = new QProgressBar(this);
  bar_->setObjectName("progressBar");
  bar_->setRange(0, kProgressSteps);
  bar_->setTextVisible(false);
  bar_->setFixedWidth(kContentWidth);
  layout->addWidget(bar_);

  percent_ = new QLabel(this);
  percent_->setObjectName("progressPercent");
  percent_->setStyleSheet(QString("color: %1;").arg(tones::muted.name()));
  layout->addWidget(percent_);
  layout->setSizeConstraint(QLayout::SetFixedSize);

  // Connected last, because refresh() writes to the labels and the bar created above. The direct
  // call shows the state as it is now, without waiting for a report.
  progress_->onChanged = [this]() { refresh(); };
  refresh();
}

// The running operation can keep the state alive after the dialog is gone; a callback left in
// place would then call refresh() on a destroyed object.
ConfigProgressDialog::~ConfigProgressDialog() { progress_->onChanged = nullptr; }

void ConfigProgressDialog::refresh() {
  const QString line = progress_->statusLine(l10n_);
  // A long line is cut to the label's fixed width; the tooltip keeps the full text.
  status_->setText(status_->fontMetrics().elidedText(line, Qt::ElideRight, kContentWidth));
  status_->setToolTip(line);
  // QProgressBar ignores a value outside its range, so an unclamped 1.2 would leave the bar where
  // it was instead of full.
  const double fraction = std::clamp(progress_->progress(), 0.0, 1.0);
  bar_->setValue(static_cast<int>(fraction * kProgressSteps));
  percent_->setText(progress_->percentText());
  // closed_ makes done() run once, even if more changes arrive. Accepted means only that the
  // operation ended: ConfigProgress::run also marks the state finished when the operation threw.
  if (progress_->isFinished() && !closed_) {
    closed_ = true;
    done(QDialog::Accepted);
  }
}

void ConfigProgressDialog::reject() {
  // Escape does not end the operation; the dialog closes when the operation has.
  if (progress_->isFinished()) QDialog::reject();
}

void ConfigProgressDialog::closeEvent(QCloseEvent* e) {
  if (progress_->isFinished()) {
    QDialog::closeEvent(e);
  } else {
    e->ignore();
  }
}

}  // namespace quorvel
