/*
 * Draws the seek slider, time text, play button and live button from one model computed out of the
 * latest inputs. setInputs stores the inputs and rebuild turns them into model_ and then into
 * widget state; a language change runs the same rebuild on the stored inputs. User actions read
 * model_ to decide what is allowed and call the callbacks held in inputs_, so the connections made
 * in the constructor stay valid when the callbacks are replaced. updating_ separates the slider's
 * own updates from the user's, and shownLooks_ records which icons and style sheets are already
 * applied.
 */
#include "app/features/composer/widgets/unified_playback_controls.h"

#include <QtCore/QEvent>
#include <QtGui/QFontDatabase>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSlider>
#include <QtWidgets/QStyle>
#include <QtWidgets/QStyleOptionSlider>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>
#include <limits>

#include "app/core/theme/app_colors.h"
#include "app/core/widgets/glyphs.h"
#include "app/l10n/localization_scope.h"

namespace quorvel {

// A slider that jumps to where it is pressed (a tap seeks there) and follows drags.
class SeekSlider : public QSlider {
 public:
  explicit SeekSlider(QWidget* parent) : QSlider(Qt::Horizontal, parent) {}

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton) {
      QStyleOptionSlider option;
      initStyleOption(&option);
      const QRect groove = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, this);
      const QRect handle = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
      // The handle's left edge travels this far, and half a handle is taken off the press so that
      // the handle centres on it. With a groove of 200 at 0, a handle of 20 and a range of 0 to
      // 1000, a press at 100 gives x 90 of 180, so 500. Presses beyond either end give the minimum
      // or maximum.
      const int span = groove.width() - handle.width();
      const int x = int(event->position().x()) - groove.x() - handle.width() / 2;
      setValue(QStyle::sliderValueFromPosition(minimum(), maximum(), x, std::max(1, span)));
    }
    // Called after the value is set: the handle is now under the cursor, so the base class starts
    // a drag instead of treating the press as a click on the groove.
    QSlider::mousePressEvent(event);
  }
};

namespace {

const char* kLime = "#CDDC39";

// The disabled greys are part of the sheet, so enabling or disabling the button needs no new
// sheet.
QString buttonStyle(const QString& background, const QString& text) {
  return QString(
             "QPushButton { background: %1; color: %2; border-radius: 4px; padding: 6px 14px; font-weight: 600; }"
             "QPushButton:disabled { background: #616161; color: #9E9E9E; }")
      .arg(background, text);
}

}  // namespace

UnifiedPlaybackControls::UnifiedPlaybackControls(QWidget* parent) : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(12, 4, 12, 8);
  slider_ = new SeekSlider(this);
  slider_->setObjectName("seekSlider");
  layout->addWidget(slider_);
  auto* row = new QHBoxLayout;
  time_ = new QLabel(this);
  time_->setObjectName("timeText");
  time_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  // Room for the widest expected text is reserved up front, so the row does not shift as digits
  // are added.
  time_->setMinimumWidth(time_->fontMetrics().horizontalAdvance("000:00 / 000:00") + 8);
  row->addWidget(time_);
  row->addStretch(1);
  playPause_ = new QToolButton(this);
  playPause_->setObjectName("playPause");
  playPause_->setIconSize(QSize(28, 28));
  playPause_->setAutoRaise(true);
  row->addWidget(playPause_);
  row->addStretch(1);
  live_ = new QPushButton(this);
  live_->setObjectName("liveButton");
  row->addWidget(live_);
  layout->addLayout(row);

  connect(slider_, &QSlider::valueChanged, this, [this](int value) {
    // Without the updating_ test, each position update from rebuild would come back as a seek
    // request.
    if (updating_ || !slider_->isEnabled() || !inputs_.onSeek) return;
    inputs_.onSeek(static_cast<int64_t>(value));
  });
  connect(playPause_, &QToolButton::clicked, this, [this] {
    if (model_.playPauseEnabled && inputs_.onPlayPause) inputs_.onPlayPause();
  });
  connect(live_, &QPushButton::clicked, this, &UnifiedPlaybackControls::onLiveClicked);
}

QSlider* UnifiedPlaybackControls::slider() const { return slider_; }

void UnifiedPlaybackControls::setInputs(const PlaybackControlsInputs& inputs) {
  inputs_ = inputs;
  rebuild();
}

void UnifiedPlaybackControls::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LanguageChange) rebuild();
  QWidget::changeEvent(event);
}

void UnifiedPlaybackControls::rebuild() {
  const AppLocalizations* l10n = LocalizationScope::catalogueFor(this);
  // Without a catalogue the widgets and model_ keep their last state; the inputs are already
  // stored, so the next rebuild with one uses them.
  if (!l10n) return;
  model_ = buildPlaybackControls(inputs_, *l10n);
  // Set before setRange as well as setValue, since a shrinking range can move the value and emit
  // valueChanged too.
  updating_ = true;
  // QSlider works in int, so a 64-bit maximum of 3000000000 becomes 2147483647 instead of
  // wrapping.
  const int max = int(std::min<int64_t>(model_.sliderMax, std::numeric_limits<int>::max()));
  slider_->setRange(0, max);
  // While the handle is held the user's position wins; only the range keeps following the model.
  if (!slider_->isSliderDown()) slider_->setValue(int(std::min<int64_t>(model_.sliderValue, max)));
  slider_->setEnabled(model_.sliderEnabled);
  updating_ = false;
  time_->setText(model_.timeText);
  // The position tick hands new inputs every 100 ms: icons and style sheets are set only when
  // they change, since each new one repaints (a style sheet also re-polishes) its button.
  const Looks looks{model_.showsPause, model_.playPauseEnabled, model_.liveButton, model_.stopIsOrange};
  // shownLooks_ is empty until the first pass, so first must be tested before it is dereferenced,
  // and it forces both buttons to be styled once.
  const bool first = !shownLooks_;
  if (first || shownLooks_->showsPause != looks.showsPause || shownLooks_->playPauseEnabled != looks.playPauseEnabled)
    playPause_->setIcon(glyphIcon(model_.showsPause ? Glyph::pause : Glyph::play,
                                  model_.playPauseEnabled ? tones::text : tones::muted, 28));
  playPause_->setEnabled(model_.playPauseEnabled);

  live_->setText(model_.liveLabel);
  live_->setEnabled(model_.liveEnabled);
  const bool liveLookSame =
      !first && shownLooks_->liveButton == looks.liveButton && shownLooks_->stopIsOrange == looks.stopIsOrange;
  // Stored before the early return, because the play icon may have changed even when the live
  // button's look has not.
  shownLooks_ = looks;
  if (liveLookSame) return;
  switch (model_.liveButton) {
    case PlaybackControlsModel::LiveButton::stop:
      live_->setIcon(glyphIcon(Glyph::stop, Qt::white));
      live_->setStyleSheet(buttonStyle(
          model_.stopIsOrange ? AppColors::controllerMode().name() : AppColors::stopButton().name(), "white"));
      break;
    case PlaybackControlsModel::LiveButton::dropdown:
      live_->setIcon(glyphIcon(Glyph::arrowUp, Qt::black));
      live_->setStyleSheet(buttonStyle(kLime, "black"));
      break;
    case PlaybackControlsModel::LiveButton::single:
      // Clears the icon that a stop or dropdown state may have left behind.
      live_->setIcon(QIcon());
      live_->setStyleSheet(buttonStyle(kLime, "black"));
      break;
  }
}

void UnifiedPlaybackControls::onLiveClicked() {
  switch (model_.liveButton) {
    case PlaybackControlsModel::LiveButton::stop:
      if (inputs_.onStop) inputs_.onStop();
      return;
    case PlaybackControlsModel::LiveButton::single:
      if (model_.liveEnabled && inputs_.onGoLive) inputs_.onGoLive();
      return;
    case PlaybackControlsModel::LiveButton::dropdown: break;
  }
  // The menu opens just above the button; it remembers between rebuilds only that it is open.
  if (menu_) menu_->close();
  // Built from the model at the moment of the click; a later rebuild does not alter a menu that is
  // already open.
  menu_ = buildMenu(model_.dropdown, this);
  menu_->setObjectName("goLiveMenu");
  menu_->setAttribute(Qt::WA_DeleteOnClose);
  // Measured before the menu is shown, because its height is the upward offset: a menu 120 pixels
  // high is passed as -120.
  const QSize hint = menu_->sizeHint();
  menu_->popup(menuOrigin(live_, hint, -hint.height(), true));
}

}  // namespace quorvel
