// The heads-up window's root view: a small dark panel, kept above other windows, showing how well
// playback keeps in step (network sync as a client or server, local sync between the displays),
// the drift graph, and details on demand. It shows whatever the main window last sent ("syncHudData",
// replaced whole each time; defaults before the first) and sends back only the request to toggle
// the window (Control+Shift+H or Escape). What it shows is decided by describeHudOverlay. Around
// the panel the page is transparent: the window is shaped to the panel, so what lies beneath
// shows there and takes the pointer, with or without a compositing window manager.
#pragma once

#include <QtCore/QRect>
#include <QtWidgets/QWidget>
#include <array>
#include "app/core/services/window_event.h"
#include "engine/broadcast.h"

class QScrollArea;

namespace quorvel {

class MultiWindowService;

class HudOverlayScreen : public QWidget {
 public:
  // `service` is this window's multi-window service (initialised as the heads-up window by the
  // program's entry, which also took the window's place and language from its argument object).
  // The parent must already carry the window's localisation scope.
  explicit HudOverlayScreen(MultiWindowService& service, QWidget* parent = nullptr);

  const SyncHudDataEvent& hudData() const { return data_; }
  bool showsDetails() const { return showDetails_; }
  // The expander row: folds or unfolds the details.
  void toggleDetails();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void rebuild();
  // Shapes the window to the part of the panel in view (and the scroll bar, when shown).
  void updateWindowShape();

  MultiWindowService& service_;
  SyncHudDataEvent data_;
  bool showDetails_ = false;
  bool dataReceived_ = false;
  QScrollArea* scroll_;
  QWidget* panel_ = nullptr;
  std::array<QRect, 3> shapedBy_;  // the viewport, panel and scroll bar the window was shaped by
  qv::Subscription events_;
};

}  // namespace quorvel
