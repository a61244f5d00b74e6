// The editor's preview video player: one libmpv core per player, drawn by mpv's software
// renderer into an image on a thread of its own. One decode feeds every view that shows the
// player (the background cover, several display boxes, each with its own crop): the views read
// the latest frame and repaint on frameChanged. Frames are rendered no larger than the largest
// view needs, so four previews of a 1080p clip cost four small images, not four 1080p copies.
#pragma once

#include <QtCore/QObject>
#include <QtCore/QSize>
#include <QtGui/QImage>

#include <map>
#include <memory>
#include <optional>
#include <stdexcept>

#include "app/features/canvas/editor_preview_player.h"
#include "engine/one_shot.h"

namespace quorvel {

// A preview player that could not open its file.
class PreviewPlayerError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct PreviewPlayerOptions {
  // Audio output driver of the core ("" = the system's sound server or ALSA device; "null" in
  // tests).
  std::string audioOutput;
  // How long initialise waits for the file to open before it gives up.
  int openTimeoutMs = 15000;
};

class MpvPreviewVideoPlayer final : public QObject, public EditorPreviewPlayer {
  Q_OBJECT

 public:
  explicit MpvPreviewVideoPlayer(QString filePath, PreviewPlayerOptions options = {}, QObject* parent = nullptr);
  // A player destroyed without dispose releases its core the same way, off this thread.
  ~MpvPreviewVideoPlayer() override;

  // The file the player was created for.
  const QString& filePath() const override { return filePath_; }

  // Opens the file paused at its start and reads its duration. Throws PreviewPlayerError when
  // the file is missing, unreadable or not playable, or when the player is disposed meanwhile.
  // The file is looked at off the GUI thread (app/core/utils/file_threads.h).
  QCoro::Task<void> initialize() override;
  QCoro::Task<void> setLooping(bool looping) override;

  bool isInitialized() const override { return initialized_; }
  int64_t position() const override { return positionMs_; }
  int64_t duration() const override { return durationMs_; }
  bool isPlaying() const override { return playing_; }
  double volume() const { return volume_; }
  bool isDisposed() const { return disposed_; }

  QCoro::Task<void> setVolume(double volume) override;
  QCoro::Task<void> play() override;
  QCoro::Task<void> pause() override;
  // Resolves when the core shows the new position (or after a short time-out).
  QCoro::Task<void> seekTo(int64_t positionMs) override;
  // Hands the core to a background thread that ends it; returns at once.
  QCoro::Task<void> dispose() override;
  // Suspended, the core is ended off this thread as by dispose, while the player keeps its
  // position, duration, state and last frame, and takes play, pause, seeks, volume and looping
  // as what to resume with. Resumed, a new core opens the file at that position and state (the
  // views get its frames as before). An uninitialised or disposed player ignores both.
  void setSuspended(bool suspended) override;
  bool isSuspended() const { return suspended_; }
  // A property of the running core as text (empty without a core): what the core was set up with.
  // It waits for the core to answer, as long as the core is busy: for tests, never the window.
  std::string coreProperty(const char* name) const;

  // The video's own size (empty before initialisation).
  QSize videoSize() const { return videoSize_; }
  // The latest frame (null until the first one is drawn).
  const QImage& currentFrame() const { return frame_; }
  // Frames delivered so far (views and the benchmark count them).
  int64_t framesDelivered() const { return framesDelivered_; }

  // A view tells the size at which it draws the whole video (for a crop, the size of the whole
  // picture of which it shows a part); an empty size removes the view.
  void setViewSize(const void* view, QSize size);

  // Players whose cores are still being ended in the background (for an orderly exit).
  static int pendingReleases();
  // Waits up to timeoutMs for the background releases to end; true when none is left.
  static bool waitForReleases(int timeoutMs);

 signals:
  void frameChanged();

 private:
  struct Core;
  struct LoadOutcome {
    bool ok = false;
    QString error;
  };
  // What the core answers about a file it has just opened.
  struct Opening {
    int repliesDue = 0;
    int64_t width = 0;
    int64_t height = 0;
  };
  // Resolves a waiter from a posted call: the awaiting coroutine never resumes inside the event
  // drain, and a player destroyed meanwhile resumes nobody.
  template <typename T>
  void resolveLater(std::optional<qv::OneShot<T>>& waiter, T value);

  // Creates and starts a core (its render thread and observers); with `startMs` its file will
  // open at that position. Throws PreviewPlayerError when the core cannot start.
  void startCore(std::optional<int64_t> startMs);
  void loadFile();
  void drainEvents();
  void updateRenderSize();
  void release();
  // Hands the core to a background thread that ends it.
  void releaseCore();

  QString filePath_;
  PreviewPlayerOptions options_;
  std::shared_ptr<Core> core_;
  bool initialized_ = false;
  bool disposed_ = false;
  bool playing_ = false;
  bool looping_ = false;
  bool suspended_ = false;
  std::optional<qv::OneShot<LoadOutcome>> loadWaiter_;
  std::optional<qv::OneShot<bool>> seekWaiter_;
  double volume_ = 1.0;
  int64_t positionMs_ = 0;
  int64_t durationMs_ = 0;
  QSize videoSize_;
  // The running core's answers: the opened file's, and the size it shows the picture at (empty
  // until it has shown one).
  Opening opening_;
  QSize displaySize_;
  QImage frame_;
  int64_t framesDelivered_ = 0;
  std::map<const void*, QSize> viewSizes_;
  // Expires with the player: a file check that answers after the player has gone tells.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};
}  // namespace quorvel
