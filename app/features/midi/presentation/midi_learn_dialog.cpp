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

#include "engine/one_shot.h"
#include "app/features/midi/presentation/catalogue_midi_dialog_texts.h"
#include "app/features/midi/presentation/midi_notice_bar.h"

namespace quorvel {

namespace {
constexpr int kContentWidth = 300;
constexpr int kIconSize = 80;
constexpr int64_t kPulseFrameMs = 33;
constexpr int64_t kPulseHalfPeriodMs = 1000;
const QColor kBlue(0x21, 0x96, 0xF3);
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
      return;
    }
    QColor fill = kBlue;
    fill.setAlphaF(0.1 + 0.2 * pulse_);
    p.setBrush(fill);
    p.setPen(QPen(kBlue, 2));
    p.drawEllipse(r);
    // A quaver: head, stem and flag.
    p.setBrush(kBlue);
    p.setPen(Qt::NoPen);
    const QPointF head(r.center().x() - 6, r.center().y() + 12);
    p.drawEllipse(head, 9, 7);
    QPen stem(kBlue, 3, Qt::SolidLine, Qt::RoundCap);
    p.setPen(stem);
    p.drawLine(QPointF(head.x() + 8, head.y()), QPointF(head.x() + 8, head.y() - 30));
    p.drawLine(QPointF(head.x() + 8, head.y() - 30), QPointF(head.x() + 18, head.y() - 20));
  }

 private:
  bool captured_;
  double pulse_ = 0;
};

MidiLearnDialog::MidiLearnDialog(MidiDevicePort& devicePort, MidiInputPort& inputPort, const MidiDialogTexts& texts,
                                 QWidget* parent)
    : QDialog(parent), _texts(texts), _state(devicePort.connectedDeviceName()) {
  setWindowTitle(texts.midi_learnTitle());
  setModal(true);

  auto* root = new QVBoxLayout(this);
  _pages = new QStackedWidget(this);
  _pages->setFixedWidth(kContentWidth);
  root->addWidget(_pages);

  // Waiting.
  auto* waiting = new QWidget(_pages);
  auto* wl = new QVBoxLayout(waiting);
  _waitingIcon = new MidiLearnIndicator(false, waiting);
  wl->addWidget(_waitingIcon, 0, Qt::AlignHCenter);
  auto* instruction = new QLabel(texts.midi_learnInstruction(), waiting);
  instruction->setAlignment(Qt::AlignCenter);
  instruction->setWordWrap(true);
  wl->addWidget(instruction);
  _connectedTo = new QLabel(_state.connectedToText(texts), waiting);
  _connectedTo->setObjectName(QStringLiteral("connectedTo"));
  _connectedTo->setAlignment(Qt::AlignCenter);
  _connectedTo->setStyleSheet(QStringLiteral("color: grey; font-size: small;"));
  wl->addWidget(_connectedTo);
  _pages->addWidget(waiting);

  // Captured.
  auto* captured = new QWidget(_pages);
  auto* cl = new QVBoxLayout(captured);
  cl->addWidget(new MidiLearnIndicator(true, captured), 0, Qt::AlignHCenter);
  auto* capturedText = new QLabel(texts.midi_inputCaptured(), captured);
  capturedText->setAlignment(Qt::AlignCenter);
  cl->addWidget(capturedText);
  auto* box = new QFrame(captured);
  box->setFrameShape(QFrame::StyledPanel);
  auto* grid = new QGridLayout(box);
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
  _typeValue = row(0, texts.midi_type());
  _valueValue = row(1, texts.midi_value());
  _channelValue = row(2, texts.midi_channel());
  cl->addWidget(box);
  _pages->addWidget(captured);

  // Actions.
  auto* actions = new QHBoxLayout();
  actions->addStretch(1);
  _cancelButton = new QPushButton(texts.label_cancel(), this);
  _cancelButton->setFlat(true);
  _cancelButton->setAutoDefault(false);
  _retryButton = new QPushButton(texts.midi_retry(), this);
  _retryButton->setFlat(true);
  _retryButton->setAutoDefault(false);
  _useThisButton = new QPushButton(texts.midi_useThis(), this);
  _useThisButton->setDefault(true);
  actions->addWidget(_cancelButton);
  actions->addWidget(_retryButton);
  actions->addWidget(_useThisButton);
  root->addLayout(actions);
  connect(_cancelButton, &QPushButton::clicked, this, [this]() { reject(); });
  connect(_retryButton, &QPushButton::clicked, this, [this]() { _retry(); });
  connect(_useThisButton, &QPushButton::clicked, this, [this]() { _confirm(); });

  _subscription = inputPort.subscribeTriggers([this](const MidiTriggerEvent& e) { _handleMidiTrigger(e); });
  auto& clock = qv::Clock::instance();
  _pulseStartMs = clock.steadyNowMs();
  _pulseTimer = clock.periodic(kPulseFrameMs, [this]() {
    // Forward and back, one second each way.
    const int64_t t = (qv::Clock::instance().steadyNowMs() - _pulseStartMs) % (2 * kPulseHalfPeriodMs);
    const double v = t < kPulseHalfPeriodMs ? double(t) / kPulseHalfPeriodMs : double(2 * kPulseHalfPeriodMs - t) / kPulseHalfPeriodMs;
    _waitingIcon->setPulse(v);
  });
  _refresh();
}

MidiLearnDialog::~MidiLearnDialog() { _close(); }

void MidiLearnDialog::_handleMidiTrigger(const MidiTriggerEvent& event) {
  _state.handleMidiTrigger(event);
  _refresh();
}

void MidiLearnDialog::_retry() {
  _state.retry();
  _refresh();
}

void MidiLearnDialog::_confirm() {
  if (!_state.isCaptured()) return;
  _result = _state.capturedMapping();
  accept();
}

void MidiLearnDialog::_refresh() {
  const bool captured = _state.isCaptured();
  _pages->setCurrentIndex(captured ? 1 : 0);
  _retryButton->setVisible(captured);
  _useThisButton->setVisible(captured);
  if (captured) {
    _typeValue->setText(_state.typeText());
    _valueValue->setText(_state.valueText());
    _channelValue->setText(_state.channelText());
  }
}

void MidiLearnDialog::_close() {
  _subscription.reset();
  _pulseTimer.cancel();
}

void MidiLearnDialog::done(int r) {
  if (r != QDialog::Accepted) _result.reset();
  _close();
  QDialog::done(r);
}

QCoro::Task<std::optional<MidiMapping>> MidiLearnDialog::show(QWidget* context, MidiDevicePort& devicePort,
                                                               MidiInputPort& inputPort, const MidiDialogTexts& texts) {
  if (!devicePort.isConnected()) {
    MidiNoticeBar::showError(context, texts.midi_noDeviceConnected());
    co_return std::nullopt;
  }
  QPointer<MidiLearnDialog> dialog = new MidiLearnDialog(devicePort, inputPort, texts, context);
  qv::OneShot<> closed;
  QObject::connect(dialog.data(), &QDialog::finished, dialog.data(), [closed]() mutable { closed.complete(); });
  QObject::connect(dialog.data(), &QObject::destroyed, [closed]() mutable { closed.complete(); });
  dialog->open();
  co_await closed;
  if (!dialog) co_return std::nullopt;
  std::optional<MidiMapping> result = dialog->resultMapping();
  dialog->deleteLater();
  co_return result;
}

QCoro::Task<std::optional<MidiMapping>> MidiLearnDialog::show(QWidget* context, MidiDevicePort& devicePort,
                                                               MidiInputPort& inputPort) {
  const CatalogueMidiDialogTexts texts = CatalogueMidiDialogTexts::of(context);
  co_return co_await show(context, devicePort, inputPort, texts);
}

}  // namespace quorvel
