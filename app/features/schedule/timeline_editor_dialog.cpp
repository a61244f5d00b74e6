/*
 * Shows a day's scenes as coloured segments on a 24-hour bar, lets the operator drag the
 * boundaries between them, and hands back the new times only on Save. The dialog owns one model
 * that the bar edits and both the bar and the legend read, so neither keeps times of its own. A
 * drag or an even distribution changes the model first and then runs the dialog's refresh, which
 * repaints the bar, lays the legend out again and refits its height. Cancel and the close button
 * reject the dialog without filling the result.
 */
#include "app/features/schedule/timeline_editor_dialog.h"

#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>

#include "app/core/theme/app_colors.h"
#include "app/core/utils/time_format.h"
#include "app/core/widgets/dialog_parts.h"
#include "app/core/widgets/glyphs.h"
#include "app/features/schedule/schedule_icons.h"
#include "app/l10n/app_localizations.h"

namespace quorvel {

namespace {

// The side margins of 20 px each leave 810 px for the ruler, the bar and the legend; the 40
// subtracted further down are these margins.
constexpr int kDialogWidth = 850;
constexpr double kSegmentOpacity = 0.6;
// A segment must be wider than this to carry its name; at exactly 30 px it stays blank.
constexpr int kMinNamedSegmentWidth = 30;
// Up to and including 8 scenes the legend shows all its rows; from the ninth on its height is
// capped and it scrolls.
constexpr int kLegendScrollThreshold = 8;
constexpr int kLegendMaxHeight = 80;

// The colour comes in by value, so the caller's colour keeps its own alpha. `alpha` runs from 0 to
// 1.
QColor withAlpha(QColor c, double alpha) {
  c.setAlphaF(static_cast<float>(alpha));
  return c;
}

// The hours 0, 6, 12, 18 and 24 above the bar: the first and last flush with the bar's ends, the
// others centred on their place.
class HourRuler : public QWidget {
 public:
  explicit HourRuler(QWidget* parent) : QWidget(parent) { setFixedHeight(16); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    // Times read left to right in every language; only their places mirror.
    p.setLayoutDirection(Qt::LeftToRight);
    p.setPen(tones::muted);
    const bool use24 = TimeFormat::is24HourFormat();
    const QFontMetrics fm(font());
    const bool rtl = isRightToLeft();
    for (int hour : {0, 6, 12, 18, 24}) {
      const QString text = TimeFormat::formatHourLabel(hour, use24);
      const int w = fm.horizontalAdvance(text);
      // At a width of 810, hour 6 lies at 202.5 from the left, or at 607.5 when mirrored.
      double at = width() * hour / 24.0;
      if (rtl) at = width() - at;
      double left = at - w / 2.0;
      // Centred, the labels for 0 and 24 would lose half their width beyond the widget's edge, so
      // they are pushed inside; right to left they swap ends.
      if (hour == 0) left = rtl ? width() - w : 0;
      if (hour == 24) left = rtl ? 0 : width() - w;
      p.drawText(QRectF(left, 0, w, height()), Qt::AlignVCenter, text);
    }
  }
};

// One entry per scene: a swatch of its colour and "name: start - end", flowing in rows.
class SceneLegend : public QWidget {
 public:
  // The height depends on how the entries wrap, so the size policy has to announce
  // height-for-width. The model is held by reference, and each layout reads the current times.
  explicit SceneLegend(const TimelineEditorModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    QSizePolicy sp(QSizePolicy::Preferred, QSizePolicy::Preferred);
    sp.setHeightForWidth(true);
    setSizePolicy(sp);
  }
  bool hasHeightForWidth() const override { return true; }
  // Measuring and painting share layoutFor(), so the reported height always matches the rows
  // drawn.
  int heightForWidth(int w) const override { return layoutFor(w, nullptr); }
  QSize sizeHint() const override { return {kDialogWidth - 40, heightForWidth(kDialogWidth - 40)}; }
  // A repaint alone is not enough: new times can make an entry longer and push it to another row,
  // which changes the height the layout must ask for.
  void refresh() {
    updateGeometry();
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    layoutFor(width(), &p);
  }

 private:
  static constexpr int kSwatch = 12;
  static constexpr int kEntryGap = 16;
  static constexpr int kRowGap = 8;

  QString entryText(const ScheduleScene& s, bool use24) const {
    // The time range is isolated left to right, so a right-to-left line keeps "8:00 AM - 4:00 PM"
    // whole after the name.
    return QString::fromStdString(s.name) + QStringLiteral(": \u2066") +
           TimeFormat::formatMinutes(s.startMinutes, use24) + QStringLiteral(" - ") +
           TimeFormat::formatMinutes(s.endMinutes, use24) + QStringLiteral("\u2069");
  }
  // Lays the entries out in rows of width w (painting them when given a painter); the height.
  int layoutFor(int w, QPainter* p) const {
    const QFontMetrics fm(font());
    const int rowHeight = std::max(kSwatch, fm.height());
    const bool use24 = TimeFormat::is24HourFormat();
    const bool rtl = isRightToLeft();
    int x = 0;
    int y = 0;
    // Counts the scenes in model order, as the bar does, so a swatch has the colour of its
    // segment.
    int i = 0;
    for (const ScheduleScene& s : model_.scenes()) {
      const QString text = entryText(s, use24);
      const int entryWidth = kSwatch + 6 + fm.horizontalAdvance(text);
      // With 810 px and entries of 300, the first two start at 0 and 316; the third would end at
      // 932 and wraps. The test for x > 0 keeps an entry wider than the row from leaving an empty
      // row above itself.
      if (x > 0 && x + entryWidth > w) {
        x = 0;
        y += rowHeight + kRowGap;
      }
      if (p) {
        // Right to left, the whole entry is mirrored and its swatch moves to the right end: a
        // first entry of 300 in 810 px starts at 510, with the swatch at 798.
        const int left = rtl ? w - x - entryWidth : x;
        const int swatchLeft = rtl ? left + entryWidth - kSwatch : left;
        const int textLeft = rtl ? left : left + kSwatch + 6;
        p->setPen(Qt::NoPen);
        p->setBrush(withAlpha(TimelineEditorModel::sceneColour(i), kSegmentOpacity));
        p->drawRoundedRect(QRectF(swatchLeft, y + (rowHeight - kSwatch) / 2.0, kSwatch, kSwatch), 2, 2);
        p->setPen(tones::text);
        p->drawText(QRect(textLeft, y, entryWidth - kSwatch - 6, rowHeight), Qt::AlignVCenter, text);
      }
      x += entryWidth + kEntryGap;
      ++i;
    }
    // `y` is the top of the last row, so that row's height is still to be added. Two rows of 16
    // give 24 + 16 = 40.
    return model_.scenes().empty() ? 0 : y + rowHeight;
  }

  const TimelineEditorModel& model_;
};

}  // namespace

// --- Bar ----------------------------------------------------------------------------------------

TimelineBar::TimelineBar(TimelineEditorModel& model, std::function<void()> onChanged, QWidget* parent)
    : QWidget(parent), model_(model), onChanged_(std::move(onChanged)) {
  setObjectName("timelineBar");
  setFixedHeight(kHeight);
  // Without tracking, Qt sends move events only while a button is held, and the cursor could not
  // change on hovering over a handle.
  setMouseTracking(true);
}

// Right to left, a scene's start lies to the right of its end, so callers must not assume that a
// later minute has a larger x.
double TimelineBar::xOfMinute(int minute) const {
  const double x = minute * pixelsPerMinute();
  return isRightToLeft() ? width() - x : x;
}

// Answers the index of the scene that ends at the handle; the last scene has none, so three scenes
// give handles 0 and 1. The left edge of a handle counts and the right edge does not, and where
// handles overlap the lower index wins.
std::optional<int> TimelineBar::handleAt(double x) const {
  if (!model_.isDraggable()) return std::nullopt;
  const auto& scenes = model_.scenes();
  for (int i = 0; i + 1 < static_cast<int>(scenes.size()); ++i) {
    const double at = xOfMinute(scenes[static_cast<size_t>(i)].endMinutes);
    if (x >= at - kHandleWidth / 2.0 && x < at + kHandleWidth / 2.0) return i;
  }
  return std::nullopt;
}

void TimelineBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The half-pixel inset puts the 1 px outline on whole pixels and keeps it inside the widget.
  const QRectF bounds = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QPainterPath shape;
  shape.addRoundedRect(bounds, 8, 8);
  // The clip gives the outermost segments the bar's rounded corners.
  p.setClipPath(shape);
  p.fillRect(rect(), QColor(0x14, 0x14, 0x14));
  const auto& scenes = model_.scenes();
  const bool rtl = isRightToLeft();
  const QFontMetrics fm(font());
  for (int i = 0; i < static_cast<int>(scenes.size()); ++i) {
    const ScheduleScene& s = scenes[static_cast<size_t>(i)];
    const double a = xOfMinute(s.startMinutes);
    const double b = xOfMinute(s.endMinutes);
    // Mirroring swaps the two ends, so the left edge and width are taken from whichever is
    // smaller.
    const QRectF seg(std::min(a, b), 0, std::abs(b - a), height());
    p.fillRect(seg, withAlpha(TimelineEditorModel::sceneColour(i), kSegmentOpacity));
    if (i + 1 < static_cast<int>(scenes.size())) {
      // The line at the segment's end edge.
      const double edge = rtl ? seg.left() : seg.right();
      p.fillRect(QRectF(rtl ? edge : edge - 2, 0, 2, height()), QColor(0x0a, 0x0a, 0x0a));
    }
    if (seg.width() > kMinNamedSegmentWidth) {
      p.setPen(Qt::white);
      const QRectF textRect = seg.adjusted(4, 0, -4, 0);
      // Padding of 4 px on each side comes off before the name is shortened: a segment of 31 px
      // leaves 23 for text.
      p.drawText(textRect, Qt::AlignCenter,
                 fm.elidedText(QString::fromStdString(s.name), Qt::ElideRight, static_cast<int>(textRect.width())));
    }
  }
  // Handles are drawn in a second pass. Drawn along with their own segment, their right half would
  // be covered by the next one.
  if (model_.isDraggable()) {
    const std::optional<int> dragging = model_.draggingBoundary();
    for (int i = 0; i + 1 < static_cast<int>(scenes.size()); ++i) {
      const double at = xOfMinute(scenes[static_cast<size_t>(i)].endMinutes);
      // While nothing is dragged the optional is empty and compares unequal to every index.
      const bool active = dragging == i;
      const QRectF strip(at - kHandleWidth / 2.0, 0, kHandleWidth, height());
      if (active) p.fillRect(strip, withAlpha(AppColors::primary(), 0.3));
      p.setPen(Qt::NoPen);
      p.setBrush(active ? AppColors::primary() : withAlpha(Qt::white, 0.5));
      p.drawRoundedRect(QRectF(at - 2, (height() - 30) / 2.0, 4, 30), 2, 2);
    }
  }
  // Clipping ends before the outline is drawn, as the clip would cut away the outer half of the
  // line.
  p.setClipping(false);
  p.setPen(QPen(QColor(0x2a, 0x2a, 0x2a), 1));
  p.setBrush(Qt::NoBrush);
  p.drawPath(shape);
}

void TimelineBar::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  const double x = event->position().x();
  if (const std::optional<int> i = handleAt(x)) {
    // A press and the moves after it both convert the pointer with dayX(), so the model compares
    // positions in the same measure.
    model_.dragStart(*i, dayX(x));
    update();
  }
}

void TimelineBar::mouseMoveEvent(QMouseEvent* event) {
  const double x = event->position().x();
  // The model holds the drag state, so a drag goes on when the pointer leaves the handle.
  // Returning early also keeps the split cursor.
  if (const std::optional<int> i = model_.draggingBoundary()) {
    // Repainting and the legend's new layout are skipped for moves the model reports as no change.
    if (model_.dragUpdate(*i, dayX(x), pixelsPerMinute())) {
      update();
      if (onChanged_) onChanged_();
    }
    return;
  }
  setCursor(handleAt(x) ? Qt::SplitHCursor : Qt::ArrowCursor);
}

void TimelineBar::mouseReleaseEvent(QMouseEvent* event) {
  // Releasing another button leaves a running drag alone, and a release without a drag does
  // nothing.
  if (event->button() != Qt::LeftButton || !model_.draggingBoundary()) return;
  // The drag ends before the repaint, so the handle is drawn in its idle look again.
  model_.dragEnd();
  update();
  if (onChanged_) onChanged_();
}

// --- Dialog -------------------------------------------------------------------------------------

TimelineEditorDialog::TimelineEditorDialog(const DaySchedule& day, QWidget* parent) : QDialog(parent), model_(day) {
  setObjectName("timelineEditorDialog");
  const AppLocalizations& l10n = AppLocalizations::of(parent);
  setWindowTitle(l10n.schedule_editTimeline());
  setFixedWidth(kDialogWidth);
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(20, 16, 20, 16);
  col->setSpacing(10);

  auto* title = dialogTitleRow(Glyph::calendar, tones::info, l10n.schedule_editTimeline(), this);
  close_ = new QToolButton(this);
  close_->setObjectName("timelineClose");
  close_->setAutoRaise(true);
  close_->setIcon(panelIcon(PanelIcon::close, tones::muted));
  close_->setToolTip(l10n.label_close());
  title->addWidget(close_);
  col->addLayout(title);
  connect(close_, &QToolButton::clicked, this, &QDialog::reject);

  // Chosen once, when the dialog opens; refresh() does not touch this text.
  hint_ =
      mutedLabel(model_.isDraggable() ? l10n.schedule_timelineDragHint() : l10n.schedule_timelineTooManyScenes(), this);
  hint_->setObjectName("timelineHint");
  col->addWidget(hint_);

  col->addWidget(new HourRuler(this));
  // The callback reaches the legend and its scroll area, which are created further down. It runs
  // only on pointer events, after the constructor has finished.
  bar_ = new TimelineBar(
      model_, [this] { refresh(); }, this);
  col->addWidget(bar_);

  auto* legend = new SceneLegend(model_, this);
  legend_ = legend;
  legendScroll_ = new QScrollArea(this);
  legendScroll_->setWidgetResizable(true);
  legendScroll_->setFrameShape(QFrame::NoFrame);
  legendScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  legendScroll_->setWidget(legend);
  if (static_cast<int>(model_.scenes().size()) <= kLegendScrollThreshold) {
    legendScroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  }
  col->addWidget(legendScroll_);
  // Needs both legend_ and legendScroll_ set, so it comes after they are wired up.
  fitLegend();

  distribute_ =
      new QPushButton(panelIcon(PanelIcon::distribute, tones::info, 18), l10n.schedule_distributeEvenly(), this);
  distribute_->setObjectName("distributeEvenlyButton");
  distribute_->setFlat(true);
  auto* cancel = new QPushButton(l10n.label_cancel(), this);
  cancel->setObjectName("cancelButton");
  save_ = new QPushButton(l10n.label_save(), this);
  save_->setObjectName("saveButton");
  col->addLayout(dialogButtonRow(cancel, save_, distribute_));
  // The model sends no notice of its own here, so the button refreshes the views itself.
  connect(distribute_, &QPushButton::clicked, this, [this] {
    model_.distributeEvenly();
    refresh();
  });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(save_, &QPushButton::clicked, this, [this] {
    // The result is stored before accept(), because closing the dialog is what lets the caller
    // read it.
    result_ = model_.result();
    accept();
  });
}

void TimelineEditorDialog::fitLegend() {
  // As tall as its rows (they change as times are dragged); with many scenes at most 80 px,
  // scrolling.
  const int width = legendScroll_->width() > 100 ? legendScroll_->viewport()->width() : kDialogWidth - 40;
  // Qt gives a child that has not been laid out yet a width of 100, hence the fallback to the 810
  // px of content. Afterwards the viewport counts, which leaves out the scroll bar, so rows wrap
  // where they really will.
  int height = legend_->heightForWidth(width);
  if (static_cast<int>(model_.scenes().size()) > kLegendScrollThreshold) height = std::min(height, kLegendMaxHeight);
  // Most drag steps leave the number of rows alone; stopping here spares the dialog a resize on
  // each of them.
  if (legendScroll_->height() == height) return;
  legendScroll_->setFixedHeight(height);
  // Only an open dialog has to grow or shrink at once; before that, showing it settles its size.
  if (isVisible()) adjustSize();
}

void TimelineEditorDialog::refresh() {
  bar_->update();
  // The cast holds because the constructor stores a SceneLegend in legend_. The legend refreshes
  // before fitLegend() measures it.
  static_cast<SceneLegend*>(legend_)->refresh();
  fitLegend();
}

}  // namespace quorvel
