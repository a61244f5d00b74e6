/*
 * Lets the operator size a grid of virtual displays with plus and minus buttons and see the
 * outcome at once. The dialog owns the one DemoModeGrid; each button changes it and then calls
 * refresh(), which brings the counters, button states, summary and preview back in line. The
 * preview reads that same grid by reference when it paints. The confirm button stores the grid's
 * configuration in result_ before accepting, and cancelling leaves result_ empty.
 */
#include "app/features/dialogs/demo_mode_dialog.h"

#include <QtGui/QPainter>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>
#include <functional>

#include "app/core/widgets/dialog_parts.h"
#include "app/core/widgets/display_text.h"
#include "app/l10n/app_localizations.h"

namespace quorvel {

namespace {

// Shared by the description, preview and summary, so their edges line up and the dialog keeps its
// width when the summary text changes.
constexpr int kContentWidth = 350;
constexpr double kFrameMargin = 8;
constexpr double kCellGap = 2;

// The whole virtual canvas in the grid's shape, one numbered 16:9 cell per display; the first
// (the primary display) in the accent colour.
class GridPreview : public QWidget {
 public:
  GridPreview(const DemoModeGrid& grid, QWidget* parent) : QWidget(parent), grid_(grid) {
    setObjectName("demoGridPreview");
    setFixedHeight(100);
  }

 protected:
  // Everything is worked out from the widget's current size and the grid on each paint, so nothing
  // has to be kept in step when the grid changes.
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(30, 30, 30));
    p.drawRoundedRect(rect(), 6, 6);

    const int columns = grid_.columns();
    const int rows = grid_.rows();
    // The frame: the largest box of aspect (columns·16):(rows·9) that fits, centred.
    const double aspect = (columns * 16.0) / (rows * 9.0);
    const double availW = width() - 2 * kFrameMargin;
    const double availH = height() - 2 * kFrameMargin;
    // Tries the full width first and falls back to the full height. At 350 by 100 a 2 by 1 grid
    // has aspect 32:9: 334 wide would need about 94 of the 84 pixels available, so the frame
    // becomes 84 high and about 299 wide. A 6 by 1 grid keeps the 334 and is about 31 high.
    double frameW = availW;
    double frameH = frameW / aspect;
    if (frameH > availH) {
      frameH = availH;
      frameW = frameH * aspect;
    }
    const QRectF frame((width() - frameW) / 2, (height() - frameH) / 2, frameW, frameH);
    // There is one gap fewer than there are cells, so the gaps come off before dividing: 6 columns
    // in 334 pixels give (334 - 10) / 6 = 54 each.
    const double cellW = (frame.width() - kCellGap * (columns - 1)) / columns;
    const double cellH = (frame.height() - kCellGap * (rows - 1)) / rows;
    QFont font = p.font();
    font.setBold(true);
    // The number scales with the cell but stays between 7 and 11 pixels: with 4 rows a cell is
    // 19.5 high, 45% of that is 8.775, and the cast makes it 8.
    font.setPixelSize(std::max(7, static_cast<int>(std::min(cellH * 0.45, 11.0))));
    p.setFont(font);
    for (int n = 0; n < columns * rows; ++n) {
      // Cells run row by row from the top left: with 3 columns, n = 4 lands in the second column
      // of the second row and is labelled 5.
      const QRectF cell(frame.left() + (n % columns) * (cellW + kCellGap),
                        frame.top() + (n / columns) * (cellH + kCellGap), cellW, cellH);
      p.setPen(Qt::NoPen);
      p.setBrush(n == 0 ? tones::info : QColor(90, 90, 90));
      p.drawRoundedRect(cell, 2, 2);
      // The text needs a pen, which the next cell switches off again so that its rectangle gets no
      // outline.
      p.setPen(Qt::white);
      p.drawText(cell, Qt::AlignCenter, QString::number(n + 1));
    }
  }

 private:
  // A reference, not a copy: the dialog's grid has to outlive any painting, and a change shows
  // after a plain update().
  const DemoModeGrid& grid_;
};

}  // namespace

// The order matters: buildCounter() fills in the button pointers that the connections use, and
// refresh() comes last because it needs both counters, the preview and the summary. The
// localizations are kept by reference for refresh(), so they must outlive the dialog.
DemoModeDialog::DemoModeDialog(QWidget* parent, const AppLocalizations& l10n) : QDialog(parent), l10n_(l10n) {
  setObjectName("demoModeDialog");
  setWindowTitle(l10n.dialog_enterDemoModeTitle());
  setModal(true);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(dialogTitleRow(Glyph::dashboard, tones::info, l10n.dialog_enterDemoModeTitle(), this));

  auto* description = mutedLabel(l10n.dialog_demoModeDescription(), this);
  description->setFixedWidth(kContentWidth);
  layout->addWidget(description);

  auto* counters = new QHBoxLayout;
  counters->addWidget(buildCounter(l10n.label_columns(), columns_, "columns"), 1);
  auto* times = new QLabel(QStringLiteral("×"), this);
  times->setStyleSheet("color: #9e9e9e; font-size: 24px;");
  counters->addWidget(times, 0, Qt::AlignBottom);
  counters->addWidget(buildCounter(l10n.label_rows(), rows_, "rows"), 1);
  layout->addLayout(counters);

  preview_ = new GridPreview(grid_, this);
  preview_->setFixedWidth(kContentWidth);
  layout->addWidget(preview_);

  summary_ = new QLabel(this);
  summary_->setObjectName("demoSummary");
  summary_->setWordWrap(true);
  summary_->setFixedWidth(kContentWidth);
  summary_->setStyleSheet("background: rgba(33,150,243,0.12); color: #90caf9; border-radius: 6px; padding: 8px;");
  layout->addWidget(summary_);

  auto* cancel = new QPushButton(buttonText(l10n.label_cancel()), this);
  cancel->setObjectName("cancelButton");
  auto* enter = new QPushButton(buttonText(l10n.dialog_enterDemoModeTitle()), this);
  enter->setObjectName("enterDemoModeButton");
  layout->addLayout(dialogButtonRow(cancel, enter));
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(enter, &QPushButton::clicked, this, [this] {
    result_ = grid_.config();
    accept();
  });

  connect(columns_.minus, &QPushButton::clicked, this, [this] { grid_.removeColumn(), refresh(); });
  connect(columns_.plus, &QPushButton::clicked, this, [this] { grid_.addColumn(), refresh(); });
  connect(rows_.minus, &QPushButton::clicked, this, [this] { grid_.removeRow(), refresh(); });
  connect(rows_.plus, &QPushButton::clicked, this, [this] { grid_.addRow(), refresh(); });
  // The counters and the summary are created empty; this first call fills them from the starting
  // grid and sets which buttons are enabled.
  refresh();
}

// Fills the caller's Counter with the widgets that refresh() later updates; Qt's parent chain owns
// them, the struct only points to them. The name prefixes the object names, so "columns" gives
// "columnsMinus", "columnsValue" and "columnsPlus".
QWidget* DemoModeDialog::buildCounter(const QString& label, Counter& counter, const char* name) {
  auto* box = new QWidget(this);
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  auto* caption = new QLabel(label, box);
  caption->setStyleSheet("color: #9e9e9e; font-size: 11px;");
  column->addWidget(caption);
  auto* frame = new QWidget(box);
  frame->setStyleSheet("background: #1e1e1e; border-radius: 6px;");
  auto* row = new QHBoxLayout(frame);
  const QString buttonStyle =
      "QPushButton { color: #e0e0e0; font-size: 18px; min-width: 28px; } QPushButton:disabled { color: #555555; }";
  counter.minus = new QPushButton(QStringLiteral("−"), frame);
  counter.minus->setObjectName(QString(name) + "Minus");
  counter.minus->setStyleSheet(buttonStyle);
  counter.value = new QLabel(frame);
  counter.value->setObjectName(QString(name) + "Value");
  counter.value->setAlignment(Qt::AlignCenter);
  // A fixed width keeps the buttons from shifting when the digit changes.
  counter.value->setFixedWidth(36);
  counter.value->setStyleSheet("color: white; font-size: 22px; font-weight: bold;");
  counter.plus = new QPushButton(QStringLiteral("+"), frame);
  counter.plus->setObjectName(QString(name) + "Plus");
  counter.plus->setStyleSheet(buttonStyle);
  row->addStretch();
  row->addWidget(counter.minus);
  row->addWidget(counter.value);
  row->addWidget(counter.plus);
  row->addStretch();
  column->addWidget(frame);
  return box;
}

// Must follow every change to grid_. For 2 columns and 1 row it disables the rows' minus button
// and reports 2 displays on a canvas of 3840 by 1080.
void DemoModeDialog::refresh() {
  columns_.value->setText(QString::number(grid_.columns()));
  columns_.minus->setEnabled(grid_.canRemoveColumn());
  columns_.plus->setEnabled(grid_.canAddColumn());
  rows_.value->setText(QString::number(grid_.rows()));
  rows_.minus->setEnabled(grid_.canRemoveRow());
  rows_.plus->setEnabled(grid_.canAddRow());
  summary_->setText(l10n_.dialog_demoModeSummary(grid_.displayCount(), grid_.canvasWidth(), grid_.canvasHeight()));
  // Only schedules a repaint; the preview reads the new counts when it paints.
  preview_->update();
}

}  // namespace quorvel
