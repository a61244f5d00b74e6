// The display canvas of the editor: every output display as a box where it lies on the desktop,
// scaled into the view. In spanned mode with a canvas extension and the global canvas view on,
// it also draws the extended global canvas (dark field, grid, a preview of the spanned content,
// a highlighted frame around the display group), and the operator drags the group inside it to
// move margin from one side to the other; the drag snaps, reports each step as a preview and its
// end as a change. The canvas holds no state of its own beyond the drag: what it shows comes in
// as inputs on every rebuild of the main screen, every change goes out through its callbacks.
// It shows the main screen's preview players and never creates, starts or releases them.
#pragma once

#include <QtCore/QPointer>
#include <QtGui/QImage>
#include <QtWidgets/QWidget>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/core/models/global_canvas_extension.h"
#include "app/features/canvas/canvas_geometry.h"
#include "app/features/canvas/display_arrangement_inputs.h"
#include "app/features/canvas/display_box_widget.h"
#include "app/features/canvas/global_canvas_grid_painter.h"
#include "app/providers/playback/playback_state.h"

class QSvgRenderer;

namespace quorvel {

class DisplayService;
class MpvPreviewVideoPlayer;

class DisplayArrangementWidget : public QWidget {
  Q_OBJECT

 public:
  explicit DisplayArrangementWidget(CanvasEnvironment env, QWidget* parent = nullptr);
  ~DisplayArrangementWidget() override;

  void setInputs(DisplayArrangementInputs inputs);
  const DisplayArrangementInputs& inputs() const { return in_; }

  const CanvasLayout& currentLayout() const { return layout_; }
  const CanvasDragController& drag() const { return drag_; }
  DisplayBoxWidget* box(const std::string& displayId) const;
  std::vector<DisplayBoxWidget*> boxes() const;
  // How often the grid was painted (repaints are skipped when its inputs stay the same).
  int gridPaints() const { return gridPaints_; }

  // The pan gesture (the pointer drives these; tests may too).
  void panStart();
  void panUpdate(QPointF movement, bool shiftHeld);
  void panEnd();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void relayout();
  void updateBackgroundSource();
  QCoro::Task<void> loadBackground(QString file, bool svg, uint64_t load);
  void paintGlobalCanvas(QPainter& p);
  void paintBackgroundPreview(QPainter& p, const QRectF& area);
  void paintGroupFrame(QPainter& p);
  void paintNoDisplays(QPainter& p);
  bool handlePress(QMouseEvent* event, QWidget* source);
  bool handleMove(QMouseEvent* event);
  bool handleRelease(QMouseEvent* event);

  CanvasEnvironment env_;
  DisplayArrangementInputs in_;
  CanvasLayout layout_;
  CanvasDragController drag_;
  std::map<std::string, DisplayBoxWidget*> boxes_;

  // The grid: repainted into a cached image only when its inputs change.
  std::optional<GlobalCanvasGridPainter> grid_;
  QImage gridImage_;
  int gridPaints_ = 0;

  // The background preview's picture: a player's frames or an image file.
  PreviewPlayerPtr backgroundPlayer_;
  QPointer<MpvPreviewVideoPlayer> backgroundMpv_;
  QMetaObject::Connection backgroundFrames_;
  // An image is read off the GUI thread; a read that answers after the background moved on is
  // dropped.
  std::string backgroundImagePath_;
  uint64_t backgroundLoads_ = 0;
  QImage backgroundImage_;
  std::unique_ptr<QSvgRenderer> backgroundSvg_;

  // The pointer: a press that moves far enough pans the group (global canvas only).
  bool pressed_ = false;
  bool panning_ = false;
  QPointer<QWidget> pressSource_;
  QPointF lastPos_;
  QPointF pressPos_;
};

}  // namespace quorvel
