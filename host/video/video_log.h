// Log lines of the video path (decoders, compositor, topology). They go to a sink that the live
// output plug-in points at the native file log; until then (and in tests) they go to a sink of
// the caller's choice, by default the debug output.
#pragma once

#include <functional>
#include <string>

namespace native_live_window {

enum class VideoLogLevel { Info, Warning, Error };

using VideoLogSink = std::function<void(VideoLogLevel level, const std::string& category, const std::string& message)>;

// Replaces the sink (an empty function restores the debug output). Callable from any thread;
// a line being written while the sink changes goes to the old one.
void SetVideoLogSink(VideoLogSink sink);

// printf-style; the message is cut at 2047 bytes. Callable from any thread.
void VideoLog(VideoLogLevel level, const char* category, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

}  // namespace native_live_window
