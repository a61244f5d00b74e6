// One output display on the canvas: a live preview of its content as it will look on the display
// (a video from the main screen's preview player, an image, SVG or animated GIF, or a web page),
// or its empty or missing-file state, with a label bar naming the display. A tap, a secondary
// press and a dropped file start the box's actions. The box keeps only view state (hover, file
// drag-over, its open menu, the decoded image and the web preview it shows); everything else
// comes in as inputs on every rebuild of the canvas.
#pragma once

#include <QtCore/QPointer>
#include <QtGui/QImage>
#include <QtWidgets/QMenu>
#include <QtWidgets/QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/core/models/media_item.h"
#include "app/core/services/display_info.h"
#include "app/features/canvas/display_box_actions.h"
#include "app/features/canvas/display_box_model.h"
#include "app/features/canvas/preview_picture.h"
#include "app/providers/playback/playback_notifier.h"
#include "engine/broadcast.h"
#include "engine/clock.h"
#include "engine/method_channel.h"
#include "engine/notifier.h"

class QBuffer;
class QMovie;
class QSvgRenderer;

namespace quorvel {

class CanvasDialogPort;
class MpvPreviewVideoPlayer;
class PlatformWebView;

// What every box of a canvas shares: the web view channel, the clock and the dialogs.
struct CanvasEnvironment {
  std::shared_ptr<qv::MethodChannel> webViewChannel;
  qv::Clock* clock = nullptr;
  CanvasDialogPort* dialogs = nullptr;
};

struct DisplayBoxInputs {
  DisplayInfo display;
  std::optional<MediaItem> contentItem;
  PreviewPlayerPtr videoController;
  DisplayMode displayMode = DisplayMode::independent;
  std::optional<DisplayRect> cropRect;
  std::optional<double> canvasAspectRatio;
  bool audioEnabled = false;
  bool isMissing = false;
  bool isUnplayable = false;  // missing because its file, though there, cannot be played
  std::optional<std::string> contentPath;
  DisplayBoxCallbacks callbacks;
  bool canvasDragActive = false;
  std::optional<int64_t> clockOffsetMs;
  qv::Notifier<int>* closeMenusSignal = nullptr;
  std::function<void()> onImportFromServer;
};

class DisplayBoxWidget : public QWidget {
  Q_OBJECT

 public:
  DisplayBoxWidget(const CanvasEnvironment& env, QWidget* parent = nullptr);
  ~DisplayBoxWidget() override;

  void setInputs(DisplayBoxInputs inputs);
  const DisplayBoxInputs& inputs() const { return in_; }

  BoxView currentView() const;
  bool isDragOver() const { return isDragOver_; }
  QMenu* openMenu() const { return menu_; }
  DisplayBoxActions& actions() { return actions_; }
  // The area of the audio button in box coordinates (empty when none is shown).
  QRectF audioButtonRect() const;
  // A press that became a drag of the canvas is no tap.
  void cancelPendingTap() { pressPending_ = false; }
  // Whether the box's picture is still being read (off the GUI thread).
  bool imageLoading() const { return imageLoading_; }

  // The secondary press: builds the menu afresh and opens it (after the next frame) there.
  void showContextMenu(QPoint globalPos);
  void handleTap();
  void handleDrop(const QStringList& paths);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  class Overlay;
  void updateChildren();
  void updatePlayer();
  void updateImage();
  void updateViewSize();
  QRectF videoRect(double aspect) const;
  double videoAspect() const;
  void paintEmpty(QPainter& p);
  void paintMissing(QPainter& p);
  void paintVideo(QPainter& p);
  void paintImage(QPainter& p);
  void paintError(QPainter& p, const QString& message);
  void onCloseMenuSignal();
  QCoro::Task<void> loadImage(QString file, bool svg, uint64_t load);
  void showPicture(PreviewPicture picture, bool svg);

  CanvasEnvironment env_;
  DisplayBoxInputs in_;
  DisplayBoxActions actions_;
  bool isDragOver_ = false;
  bool isHovering_ = false;
  bool pressPending_ = false;
  QPoint pressPos_;
  QPointer<QMenu> menu_;
  qv::Subscription closeMenus_;
  qv::Notifier<int>* subscribedSignal_ = nullptr;

  // Video: the player shown (kept only while the canvas hands it in).
  PreviewPlayerPtr player_;
  QPointer<MpvPreviewVideoPlayer> mpv_;
  QMetaObject::Connection frameConnection_;

  // Image: read and decoded once per path, off the GUI thread; a read that answers after the box
  // moved on to another path (or none) is dropped.
  std::string imagePath_;
  uint64_t imageLoads_ = 0;
  bool imageLoading_ = false;
  QImage image_;
  std::unique_ptr<QSvgRenderer> svg_;
  std::unique_ptr<QBuffer> movieData_;  // the movie reads it: made before, destroyed after
  std::unique_ptr<QMovie> movie_;
  bool imageFailed_ = false;

  PlatformWebView* web_ = nullptr;
  Overlay* overlay_ = nullptr;
};

}  // namespace quorvel
