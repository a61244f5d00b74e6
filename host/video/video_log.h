// Log lines of the video path (decoders, compositor, topology): lines of the native log, written
// through the log port (engine/log.h, `qv::Log::native`). The live output plug-in plugs the
// native log in; until then they go to the debug output. Tests record them with the port's
// recording sink.
#pragma once

namespace video {

enum class VideoLogLevel { Info, Warning, Error };

// printf-style; the message is cut at 2047 bytes. Callable from any thread.
void VideoLog(VideoLogLevel level, const char* category, const char* format, ...) __attribute__((format(printf, 3, 4)));

}  // namespace video
