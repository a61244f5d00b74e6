// A preview player as the editor makes and drives it: created for one local file, opened,
// looped, and asked whether it plays. The live output sees the narrower PreviewVideoPlayer.
#pragma once

#include <QtCore/QString>
#include <functional>
#include <memory>
#include <string>

#include "app/providers/playback/preview_video_player.h"

namespace quorvel {

class EditorPreviewPlayer : public PreviewVideoPlayer {
 public:
  // Opens the file paused at its start; throws when the file is missing or cannot be played.
  virtual QCoro::Task<void> initialize() = 0;
  virtual QCoro::Task<void> setLooping(bool looping) = 0;
  virtual bool isPlaying() const = 0;
  // The file the player was created for.
  virtual const QString& filePath() const = 0;
  // A suspended player lets go of what its decoding holds (the decoder, its threads and buffers)
  // while nobody can see it, and keeps answering with what it showed; resumed, it opens the file
  // again where it stood, playing or paused as it was. A player that holds nothing ignores it.
  virtual void setSuspended(bool suspended) { (void)suspended; }
};

// Makes a player for one path (not yet initialised).
using PreviewPlayerFactory = std::function<std::shared_ptr<EditorPreviewPlayer>(const std::string& path)>;

}  // namespace quorvel
