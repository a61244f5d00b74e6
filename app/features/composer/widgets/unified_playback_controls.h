// The transport bar under the canvas: a seek slider across the full width and, below it, the
// position and length, the play/pause button and the live button (Stop, the Go Live drop-down
// or a single Go Live button). It holds no state of its own: the main screen hands it new inputs
// on every rebuild and every decision comes from buildPlaybackControls.
#pragma once

#include <QtCore/QPointer>
#include <QtWidgets/QMenu>
#include <QtWidgets/QWidget>
#include <optional>

#include "app/features/composer/widgets/playback_controls_model.h"

class QLabel;
class QPushButton;
class QSlider;
class QToolButton;

namespace quorvel {

class UnifiedPlaybackControls : public QWidget {
  Q_OBJECT

 public:
  explicit UnifiedPlaybackControls(QWidget* parent = nullptr);
  void setInputs(const PlaybackControlsInputs& inputs);
  const PlaybackControlsInputs& inputs() const { return inputs_; }
  const PlaybackControlsModel& model() const { return model_; }

  QSlider* slider() const;
  QLabel* timeLabel() const { return time_; }
  QToolButton* playPauseButton() const { return playPause_; }
  QPushButton* liveButton() const { return live_; }
  // The drop-down's menu while it is open.
  QMenu* openMenu() const { return menu_; }

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void rebuild();
  void onLiveClicked();

  PlaybackControlsInputs inputs_;
  PlaybackControlsModel model_;
  class SeekSlider* slider_;
  QLabel* time_;
  QToolButton* playPause_;
  QPushButton* live_;
  QPointer<QMenu> menu_;
  bool updating_ = false;
  // What the buttons' icons and styles show now.
  struct Looks {
    bool showsPause = false;
    bool playPauseEnabled = false;
    PlaybackControlsModel::LiveButton liveButton = PlaybackControlsModel::LiveButton::dropdown;
    bool stopIsOrange = false;
  };
  std::optional<Looks> shownLooks_;
};

}  // namespace quorvel
