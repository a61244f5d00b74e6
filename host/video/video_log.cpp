/*
 * Formats each message in a buffer on the caller's stack and hands it to the log port, keeping no
 * state between calls.
 */
#include "host/video/video_log.h"

#include <cstdarg>
#include <cstdio>

#include "engine/log.h"

namespace video {

void VideoLog(VideoLogLevel level, const char* category, const char* format, ...) {
  char buf[2048];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  // Any level other than Error or Warning goes out as info.
  const qv::LogLevel l = level == VideoLogLevel::Error     ? qv::LogLevel::error
                         : level == VideoLogLevel::Warning ? qv::LogLevel::warning
                                                           : qv::LogLevel::info;
  qv::Log::native(l, category, buf);
}

}  // namespace video
