/*
 * Waits for the operator to use a control on the MIDI device and answers the mapping captured from
 * it. Each trigger event goes into state_, and _refresh() then shows the waiting or the captured
 * page to match. Confirming stores the mapping in result_, which show() reads once the dialog has
 * closed. The trigger subscription and the pulse timer both call into the dialog, so done() and
 * the destructor end them through _close().
 */
#include "app/features/midi/presentation/midi_learn_dialog.h"

#include <QtCore/QPointer>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QFrame>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QVBoxLayout>

#include "app/core/theme/app_colors.h"
#include "app/core/widgets/modal.h"
#include "app/features/midi/presentation/catalogue_midi_dialog_texts.h"
#include "app/features/midi/presentation/midi_notice_bar.h"

namespace quorvel {

namespace {
constexpr int kContentWidth = 300;
constexpr int kIconSize = 80;
// About 30 frames a second. The pulse is computed from the clock, not from the number of ticks, so
// a late tick does not slow it down.
constexpr int64_t kPulseFrameMs = 33;
constexpr int64_t kPulseHalfPeriodMs = 1000;
const QColor kGreen(0x4C, 0xAF, 0x50);
}  // namespace

// The 80 × 80 circle: a pulsing blue one with a note while waiting, a green one with a check
// mark once something was captured.
class MidiLearnIndicator : public QWidget {
 public:
  MidiLearnIndicator(bool captured, QWidget* parent) : QWidget(parent), captured_(captured) {
    setFixedSize(kIconSize, kIconSize);
  }
  void setPulse(double v) {
    pulse_ = v;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Half of the 2 pixel outline lies outside the ellipse; the inset keeps it within the widget.
    const QRectF r = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
    if (captured_) {
      p.setPen(Qt::NoPen);
      p.setBrush(kGreen);
      p.drawEllipse(r);
      QPen pen(Qt::white, 5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
      p.setPen(pen);
      QPainterPath check;
      check.moveTo(r.left() + r.width() * 0.28, r.top() + r.height() * 0.52);
      check.lineTo(r.left() + r.width() * 0.44, r.top() + r.height() * 0.67);
      check.lineTo(r.left() + r.width() * 0.73, r.top() + r.height() * 0.36);
      p.drawPath(check);
      // The captured circle stands still: pulse_ plays no part in it.
      return;
    }
    QColor fill = AppColors::primary();
    // Alpha runs from 0.1 at pulse 0 to 0.3 at pulse 1, so the circle does not fade out
    // completely.
    fill.setAlphaF(0.1 + 0.2 * pulse_);
    p.setBrush(fill);
    p.setPen(QPen(AppColors::primary(), 2));
    p.drawEllipse(r);
    // A quaver: head, stem and flag.
    p.setBrush(AppColors::primary());
    p.setPen(Qt::NoPen);
    // The stem and flag are placed relative to this point: the head is 18 wide and 14 high, and
    // the stem rises 30 from near its right edge.
    const QPointF head(r.center().x() - 6, r.center().y() + 12);
    p.drawEllipse(head, 9, 7);
    QPen stem(AppColors::primary(), 3, Qt::SolidLine, Qt::RoundCap);
    p.setPen(stem);
    p.drawLine(QPointF(head.x() + 8, head.y()), QPointF(head.x() + 8, head.y() - 30));
    p.drawLine(QPointF(head.x() + 8, head.y() - 30), QPointF(head.x() + 18, head.y() - 20));
  }

 private:
  bool captured_;
  double pulse_ = 0;
};

// The device name is read from devicePort once, here, and the label is built from it. The texts
// are kept by reference and must outlive the dialog.
MidiLearnDialog::MidiLearnDialog(MidiDevicePort& devicePort, MidiInputPort& inputPort, const MidiDialogTexts& texts,
                                 QWidget* parent)
    : QDialog(parent), texts_(texts), state_(devicePort.connectedDeviceName()) {
  setWindowTitle(texts.midi_learnTitle());
  setModal(true);

  auto* root = new QVBoxLayout(this);
  pages_ = new QStackedWidget(this);
  pages_->setFixedWidth(kContentWidth);
  root->addWidget(pages_);

  // Waiting.
  auto* waiting = new QWidget(pages_);
  auto* wl = new QVBoxLayout(waiting);
  waitingIcon_ = new MidiLearnIndicator(false, waiting);
  wl->addWidget(waitingIcon_, 0, Qt::AlignHCenter);
  auto* instruction = new QLabel(texts.midi_learnInstruction(), waiting);
  instruction->setAlignment(Qt::AlignCenter);
  instruction->setWordWrap(true);
  wl->addWidget(instruction);
  connectedTo_ = new QLabel(state_.connectedToText(texts), waiting);
  connectedTo_->setObjectName(QStringLiteral("connectedTo"));
  connectedTo_->setAlignment(Qt::AlignCenter);
  connectedTo_->setStyleSheet(QStringLiteral("color: grey; font-size: small;"));
  wl->addWidget(connectedTo_);
  // Becomes page 0. _refresh() picks pages by index, so this one must be added before the captured
  // page.
  pages_->addWidget(waiting);

  // Captured.
  auto* captured = new QWidget(pages_);
  auto* cl = new QVBoxLayout(captured);
  cl->addWidget(new MidiLearnIndicator(true, captured), 0, Qt::AlignHCenter);
  auto* capturedText = new QLabel(texts.midi_inputCaptured(), captured);
  capturedText->setAlignment(Qt::AlignCenter);
  cl->addWidget(capturedText);
  auto* box = new QFrame(captured);
  box->setFrameShape(QFrame::StyledPanel);
  auto* grid = new QGridLayout(box);
  // Adds one line to the grid and returns its value label, left empty until _refresh() fills it
  // after a capture.
  auto row = [&](int r, const QString& label) {
    auto* l = new QLabel(label, box);
    l->setStyleSheet(QStringLiteral("color: grey;"));
    auto* v = new QLabel(box);
    QFont bold = v->font();
    bold.setBold(true);
    v->setFont(bold);
    v->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    grid->addWidget(l, r, 0);
    grid->addWidget(v, r, 1);
    return v;
  };
  typeValue_ = row(0, texts.midi_type());
  valueValue_ = row(1, texts.midi_value());
  channelValue_ = row(2, texts.midi_channel());
  cl->addWidget(box);
  pages_->addWidget(captured);

  // Actions.
  auto* actions = new QHBoxLayout();
  actions->addStretch(1);
  cancelButton_ = new QPushButton(texts.label_cancel(), this);
  cancelButton_->setFlat(true);
  // As auto-default buttons, Cancel and Retry would take the Enter key when focused; switched off,
  // it stays with the default button.
  cancelButton_->setAutoDefault(false);
  retryButton_ = new QPushButton(texts.midi_retry(), this);
  retryButton_->setFlat(true);
  retryButton_->setAutoDefault(false);
  useThisButton_ = new QPushButton(texts.midi_useThis(), this);
  useThisButton_->setDefault(true);
  actions->addWidget(cancelButton_);
  actions->addWidget(retryButton_);
  actions->addWidget(useThisButton_);
  root->addLayout(actions);
  connect(cancelButton_, &QPushButton::clicked, this, [this]() { reject(); });
  connect(retryButton_, &QPushButton::clicked, this, [this]() { _retry(); });
  connect(useThisButton_, &QPushButton::clicked, this, [this]() { _confirm(); });

  // Comes after the widgets are built, because a trigger runs _refresh(), which uses the pages,
  // buttons and value labels.
  subscription_ = inputPort.subscribeTriggers([this](const MidiTriggerEvent& e) { _handleMidiTrigger(e); });
  auto& clock = qv::Clock::instance();
  pulseStartMs_ = clock.steadyNowMs();
  pulseTimer_ = clock.periodic(kPulseFrameMs, [this]() {
    // Forward and back, one second each way.
    const int64_t t = (qv::Clock::instance().steadyNowMs() - pulseStartMs_) % (2 * kPulseHalfPeriodMs);
    // t runs from 0 to 1999: 500 gives 0.5, 1000 gives 1, and 1500 gives (2000 - 1500) / 1000 =
    // 0.5, so the pulse turns round without a jump.
    const double v = t < kPulseHalfPeriodMs ? double(t) / kPulseHalfPeriodMs
                                            : double(2 * kPulseHalfPeriodMs - t) / kPulseHalfPeriodMs;
    waitingIcon_->setPulse(v);
  });
  // Puts the page and buttons in step with state_ before the dialog is shown; Retry and the
  // confirm button stay hidden until a capture.
  _refresh();
}

// Covers a dialog destroyed without done(), for example along with its parent. After done(),
// subscription_ is already empty here.
MidiLearnDialog::~MidiLearnDialog() { _close(); }

// Runs for each event delivered while subscribed, including those after a capture; what a later
// event does to the captured one is decided in state_.
void MidiLearnDialog::_handleMidiTrigger(const MidiTriggerEvent& event) {
  state_.handleMidiTrigger(event);
  _refresh();
}

void MidiLearnDialog::_retry() {
  state_.retry();
  _refresh();
}

void MidiLearnDialog::_confirm() {
  // The button is hidden while nothing is captured; this check keeps the rule for a call that
  // comes another way, so the dialog is not accepted without a capture.
  if (!state_.isCaptured()) return;
  result_ = state_.capturedMapping();
  accept();
}

void MidiLearnDialog::_refresh() {
  const bool captured = state_.isCaptured();
  pages_->setCurrentIndex(captured ? 1 : 0);
  retryButton_->setVisible(captured);
  useThisButton_->setVisible(captured);
  // While waiting, the labels keep whatever they last held, which goes unseen because page 0 is
  // showing.
  if (captured) {
    typeValue_->setText(state_.typeText());
    valueValue_->setText(state_.valueText());
    channelValue_->setText(state_.channelText());
  }
}

void MidiLearnDialog::_close() {
  subscription_.reset();
  pulseTimer_.cancel();
}

void MidiLearnDialog::done(int r) {
  // Cancel and Esc end here without Accepted, so the answer is none.
  if (r != QDialog::Accepted) result_.reset();
  // Listening stops before the dialog closes, as the object can live on after that and later input
  // must not change it.
  _close();
  QDialog::done(r);
}

QCoro::Task<std::optional<MidiMapping>> MidiLearnDialog::show(QWidget* context, MidiDevicePort& devicePort,
                                                              MidiInputPort& inputPort, const MidiDialogTexts& texts) {
  // With no device there is nothing to wait for: the operator gets a notice, and the caller the
  // same empty answer as after Cancel.
  if (!devicePort.isConnected()) {
    MidiNoticeBar::showError(context, texts.midi_noDeviceConnected());
    co_return std::nullopt;
  }
  QPointer<MidiLearnDialog> dialog = new MidiLearnDialog(devicePort, inputPort, texts, context);
  co_await openModal(dialog.data());
  // The dialog can be destroyed during the wait, for instance with its parent; the QPointer is
  // then null and there is no result to read.
  if (!dialog) co_return std::nullopt;
  std::optional<MidiMapping> result = dialog->resultMapping();
  co_return result;
}

QCoro::Task<std::optional<MidiMapping>> MidiLearnDialog::show(QWidget* context, MidiDevicePort& devicePort,
                                                              MidiInputPort& inputPort) {
  // Stays in this coroutine's frame until the inner show() has finished, which the dialog's
  // reference to it relies on.
  const CatalogueMidiDialogTexts texts = CatalogueMidiDialogTexts::of(context);
  co_return co_await show(context, devicePort, inputPort, texts);
}

}  // namespace quorvel
