// The main window's one view. It builds the arrangement (schedule panel, toolbar, canvas or live
// panel, right-hand panel, playback controls, status bar), reads ComposerScreenState on every
// rebuild and forwards input: tool buttons, the mode selector, keys and pointer presses. Every
// decision is the state object's.
#pragma once

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>
#include <map>
#include <memory>
#include <optional>
#include <utility>

#include "app/features/composer/composer_screen_state.h"

class QGraphicsOpacityEffect;
class QLabel;
class QMenuBar;
class QStackedWidget;
class QToolButton;

namespace quorvel {

class DisplayArrangementWidget;
class QtCanvasDialogs;
class SchedulePanel;
class SlidingPanel;
class StatusBar;
class UnifiedPlaybackControls;

class ComposerScreen : public QWidget {
 public:
  // `ports.catalogue` may be empty: the screen then reads the catalogue of its own scope.
  ComposerScreen(ComposerServices services, ComposerPorts ports, QMenuBar* menuBar, bool wasImproperShutdown,
                 QWidget* parent = nullptr);
  ~ComposerScreen() override;

  ComposerScreenState& state() { return *state_; }
  // Rebuilds from the state object (also on every language change).
  void refresh();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  QWidget* buildToolbar(QMenuBar* menuBar);
  QWidget* buildLivePanel();
  void onTool(ToolAction action, QToolButton* button);
  void showClientMenu(QToolButton* button);
  void showModeMenu();
  bool isInside(QObject* object) const;

  void setCanvasOpacity(double value);
  void presentMenu(const MenuModel& menu, QPoint globalPosition);

  std::unique_ptr<ComposerScreenState> state_;
  std::unique_ptr<QtCanvasDialogs> canvasDialogs_;
  bool firstRefresh_ = true;
  bool initialised_ = false;

  // One sliding slot per side panel; the slots of a side stand side by side while one comes and
  // the other goes.
  std::map<Panel, SlidingPanel*> panelSlots_;
  SchedulePanel* schedulePanel_ = nullptr;
  QLabel* logo_ = nullptr;
  QToolButton* modeSelector_ = nullptr;
  QLabel* liveBadge_ = nullptr;
  std::map<ToolId, QToolButton*> tools_;
  // What each tool button's icon shows (symbol, colour), and the mode selector's mode.
  std::map<ToolId, std::pair<int, QRgb>> toolIcons_;
  std::optional<DisplayMode> shownMode_;
  QStackedWidget* canvasStack_ = nullptr;
  DisplayArrangementWidget* canvas_ = nullptr;
  QGraphicsOpacityEffect* canvasOpacity_ = nullptr;
  QWidget* livePanel_ = nullptr;
  QLabel* liveTitle_ = nullptr;
  QLabel* liveSubtitle_ = nullptr;
  QLabel* liveHint_ = nullptr;
  QToolButton* liveStop_ = nullptr;
  UnifiedPlaybackControls* playback_ = nullptr;
  StatusBar* statusBar_ = nullptr;
  qv::Subscription fadeValue_;
  std::vector<QMetaObject::Connection> connections_;
};

}  // namespace quorvel
