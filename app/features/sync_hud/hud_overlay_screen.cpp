#include "app/features/sync_hud/hud_overlay_screen.h"

#include <QtCore/QTextBoundaryFinder>
#include <QtGui/QBitmap>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QVBoxLayout>
#include <array>
#include <functional>
#include <variant>

#include "app/core/services/multi_window_service.h"
#include "app/core/utils/detached_task.h"
#include "app/core/widgets/display_text.h"
#include "app/features/sync_hud/drift_history_graph.h"
#include "app/features/sync_hud/hud_overlay_model.h"
#include "app/l10n/app_localizations.h"
#include "app/l10n/localization_scope.h"
#include "engine/log.h"

namespace quorvel {

namespace {

constexpr int kPanelRadius = 8;  // the panel's border-radius in kStyle

constexpr const char* kStyle =
    "#hudPanel { background: rgba(24, 26, 30, 235); border: 1px solid rgba(255, 255, 255, 30); border-radius: 8px; }"
    "#hudPanel QLabel { color: rgba(255, 255, 255, 230); background: transparent; }"
    "#hudPanel QLabel#hudDim { color: rgba(255, 255, 255, 120); }"
    "#hudPanel QFrame#hudDivider { background: rgba(255, 255, 255, 25); border: none; }";

QString rgb(const QColor& c) { return c.name(QColor::HexRgb); }

QLabel* label(const QString& text, QWidget* parent, int pixelSize = 12, bool bold = false) {
  auto* l = new QLabel(text, parent);
  QFont f = l->font();
  f.setPixelSize(pixelSize);
  f.setBold(bold);
  l->setFont(f);
  return l;
}

QLabel* dim(const QString& text, QWidget* parent, int pixelSize = 11) {
  QLabel* l = label(text, parent, pixelSize);
  l->setObjectName("hudDim");
  return l;
}

// A label that wraps at its spaces when the panel is narrower than its text: every text of the
// window fits its 360 px in every language, the title beside the mode or the badge included
// (Bulgarian's title and mode side by side were 411 px).
QLabel* wrapping(QLabel* l, Qt::Alignment alignment = Qt::AlignLeading | Qt::AlignVCenter) {
  l->setWordWrap(true);
  l->setAlignment(alignment);
  return l;
}

QLabel* coloured(QLabel* l, const QColor& c) {
  l->setStyleSheet(QString("color: %1;").arg(rgb(c)));
  return l;
}

QFrame* divider(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setObjectName("hudDivider");
  line->setFixedHeight(1);
  return line;
}

// A label that reports a click (the expander row).
class ClickableRow : public QLabel {
 public:
  ClickableRow(const QString& text, std::function<void()> onClick, QWidget* parent)
      : QLabel(text, parent), onClick_(std::move(onClick)) {
    setCursor(Qt::PointingHandCursor);
    setAlignment(Qt::AlignCenter);
    setObjectName("hudDim");
    setAccessibleName(text);
  }

 protected:
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && onClick_) onClick_();
  }

 private:
  std::function<void()> onClick_;
};

// `text` as one run that no line breaks inside: a word joiner at each place a line could break
// (after the slash of "2/min" too), its spaces no-break ones.
QString unbreakable(const QString& text) {
  QTextBoundaryFinder lines(QTextBoundaryFinder::Line, text);
  QString out;
  qsizetype from = 0;
  for (qsizetype at = lines.toNextBoundary(); at > 0 && at < text.size(); at = lines.toNextBoundary()) {
    out += text.mid(from, at - from) + QChar(0x2060);
    from = at;
  }
  out += text.mid(from);
  out.replace(QLatin1Char(' '), QChar::Nbsp);
  return out;
}

// The average drift (or why there is none) and the correction rate: one line while the panel is
// wide enough, else wrapped within it, the rate going whole to the next line. A row of two labels
// that never wrap was wider than the window with a long reason in many languages, and cut it, the
// rate and the panel's edge. The rate is isolated: right to left, its first digit would otherwise
// join the drift's "ms" in one left-to-right run and the two figures trade places.
QLabel* driftAndRate(const HudSummaryView& s, QWidget* parent) {
  QString rate = isolated(unbreakable(s.correctionsPerMinute)).toHtmlEscaped();
  if (s.correcting) rate = QString("<span style=\"color: %1;\">%2</span>").arg(rgb(hudcolors::kWarning), rate);
  // The space after the no-break ones is where the line may break.
  QLabel* l = dim(s.averageDrift.toHtmlEscaped() + QStringLiteral("&nbsp;&nbsp;&nbsp; ") + rate, parent);
  l->setTextFormat(Qt::RichText);
  l->setWordWrap(true);
  return l;
}

QWidget* summaryBlock(const HudSummaryView& s, QWidget* parent) {
  auto* block = new QWidget(parent);
  auto* column = new QVBoxLayout(block);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(2);
  auto* first = new QHBoxLayout();
  first->addWidget(wrapping(label(s.title, block, 13, true)));
  QLabel* badge = wrapping(label(s.badge, block, 11, true), Qt::AlignCenter);
  QColor faint = s.badgeColor;
  faint.setAlpha(45);
  badge->setStyleSheet(QString("color: %1; background: rgba(%2, %3, %4, %5); border-radius: 4px; padding: 1px 6px;")
                           .arg(rgb(s.badgeColor))
                           .arg(faint.red())
                           .arg(faint.green())
                           .arg(faint.blue())
                           .arg(faint.alpha()));
  first->addWidget(badge);
  first->addStretch(1);
  column->addLayout(first);
  column->addWidget(driftAndRate(s, block));
  if (s.note) column->addWidget(wrapping(dim(*s.note, block, 10)));
  return block;
}

QWidget* detailsBlock(const HudDetailsSection& d, QWidget* parent) {
  auto* block = new QWidget(parent);
  auto* column = new QVBoxLayout(block);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(2);
  QLabel* title = wrapping(dim(d.title, block, 10));
  QFont f = title->font();
  f.setBold(true);
  title->setFont(f);
  column->addWidget(title);
  for (const HudMetricRow& r : d.rows) {
    auto* row = new QHBoxLayout();
    row->addWidget(wrapping(dim(r.label, block)));
    row->addStretch(1);
    row->addWidget(label(r.value, block, 11));
    column->addLayout(row);
  }
  return block;
}

}  // namespace

HudOverlayScreen::HudOverlayScreen(MultiWindowService& service, QWidget* parent)
    : QWidget(parent), service_(service), scroll_(new QScrollArea(this)) {
  setObjectName("hudOverlayScreen");
  setFocusPolicy(Qt::StrongFocus);
  setStyleSheet(kStyle);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(true);
  scroll_->setFocusPolicy(Qt::NoFocus);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setStyleSheet("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(scroll_);
  scroll_->viewport()->installEventFilter(this);
  scroll_->verticalScrollBar()->installEventFilter(this);
  events_ = service_.subscribe([this](const WindowEvent& e) {
    const auto* data = std::get_if<SyncHudDataEvent>(&e);
    if (!data) return;
    data_ = *data;
    if (!dataReceived_) {
      dataReceived_ = true;
      qv::Log::console("Quorvel: HUD data received");
    }
    rebuild();
  });
  rebuild();
}

void HudOverlayScreen::toggleDetails() {
  showDetails_ = !showDetails_;
  rebuild();
}

void HudOverlayScreen::rebuild() {
  const AppLocalizations* l10n = LocalizationScope::catalogueFor(this);
  if (!l10n) return;  // not inside the window's scope yet: the language change rebuilds it
  const HudOverlayView v = describeHudOverlay(data_, showDetails_, *l10n);

  auto* page = new QWidget();
  auto* pageLayout = new QVBoxLayout(page);
  pageLayout->setContentsMargins(8, 8, 8, 8);
  auto* panel = new QFrame(page);
  panel->setObjectName("hudPanel");
  panel_ = panel;
  page->installEventFilter(this);
  panel->installEventFilter(this);
  pageLayout->addWidget(panel);
  pageLayout->addStretch(1);
  auto* column = new QVBoxLayout(panel);
  column->setContentsMargins(12, 10, 12, 8);
  column->setSpacing(6);

  auto* header = new QHBoxLayout();
  header->addWidget(coloured(label(QStringLiteral("⟳"), panel, 15, true), hudcolors::kAccent));
  header->addWidget(wrapping(label(v.title, panel, 13, true)));
  header->addStretch(1);
  header->addWidget(
      wrapping(coloured(label(v.mode, panel, 11), v.automaticMode ? hudcolors::kAccent : hudcolors::kNeutral),
               Qt::AlignTrailing | Qt::AlignVCenter));
  column->addLayout(header);
  column->addWidget(divider(panel));

  for (const HudSummaryView& s : v.summaries) column->addWidget(summaryBlock(s, panel));
  if (v.allDisplaysSynced)
    column->addWidget(wrapping(coloured(label(*v.allDisplaysSynced, panel, 12), hudcolors::kGood)));

  if (v.graph) {
    column->addWidget(divider(panel));
    column->addWidget(new DriftHistoryGraph(v.graph->history, v.graph->thresholdMs, *l10n, panel));
  }
  if (!v.details.empty()) {
    column->addWidget(divider(panel));
    for (const HudDetailsSection& d : v.details) column->addWidget(detailsBlock(d, panel));
  }
  column->addWidget(divider(panel));
  const QString icon = v.expanded ? QStringLiteral("▴ ") : QStringLiteral("▾ ");
  auto* expander = new ClickableRow(
      icon + v.expander, [this]() { toggleDetails(); }, panel);
  expander->setObjectName("hudDim");
  column->addWidget(expander);

  scroll_->setWidget(page);  // the previous page goes with it
}

bool HudOverlayScreen::eventFilter(QObject* watched, QEvent* event) {
  // Watched: the viewport, the scroll bar, the page and the panel. The panel grew or shrank, was
  // scrolled (the page moves), the window was resized (the viewport follows), or the scroll bar
  // came or went.
  const QEvent::Type type = event->type();
  if (type == QEvent::Move || type == QEvent::Resize || type == QEvent::Show || type == QEvent::Hide)
    updateWindowShape();
  return QWidget::eventFilter(watched, event);
}

void HudOverlayScreen::updateWindowShape() {
  QWidget* top = window();
  // A page being built is not in the window yet: the window is shaped once it is.
  if (!panel_ || !top || top->size().isEmpty() || !top->isAncestorOf(panel_)) return;
  const QWidget* viewport = scroll_->viewport();
  const QScrollBar* bar = scroll_->verticalScrollBar();
  const QRect inView(viewport->mapTo(top, QPoint(0, 0)), viewport->size());
  const QRect panel(panel_->mapTo(top, QPoint(0, 0)), panel_->size());
  const QRect barRect = bar->isVisible() ? QRect(bar->mapTo(top, QPoint(0, 0)), bar->size()) : QRect();
  // Each 500 ms feed rebuilds the page, and each rebuild moves and resizes it: the window is
  // shaped again only when its shape changes.
  const std::array<QRect, 3> shapedBy{inView, panel, barRect};
  if (shapedBy == shapedBy_) return;
  shapedBy_ = shapedBy;
  if (!inView.intersects(panel)) {
    top->clearMask();
    return;
  }
  QBitmap shape(top->size());
  shape.fill(Qt::color0);
  QPainter painter(&shape);
  painter.setPen(Qt::NoPen);
  painter.setBrush(Qt::color1);
  painter.setClipRect(inView);
  painter.drawRoundedRect(panel, kPanelRadius, kPanelRadius);
  painter.setClipping(false);
  if (!barRect.isNull()) painter.drawRect(barRect);
  painter.end();
  top->setMask(shape);
}

void HudOverlayScreen::keyPressEvent(QKeyEvent* event) {
  const Qt::KeyboardModifiers mods = event->modifiers();
  if (event->key() == Qt::Key_H && (mods & Qt::ControlModifier) && (mods & Qt::ShiftModifier)) {
    qv::Log::console("Quorvel: Modifier+Shift+H pressed in HUD overlay, requesting close");
    spawnDetached(service_.requestToggleHud(), "heads-up toggle request");
    event->accept();
    return;
  }
  if (event->key() == Qt::Key_Escape) {
    qv::Log::console("Quorvel: ESC pressed in HUD overlay, requesting close");
    spawnDetached(service_.requestToggleHud(), "heads-up toggle request");
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

void HudOverlayScreen::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::LanguageChange) rebuild();
}

void HudOverlayScreen::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  setFocus(Qt::OtherFocusReason);
}

}  // namespace quorvel
