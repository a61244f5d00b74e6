#include "host/video/video_log.h"

#include <QtCore/QDebug>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>

namespace native_live_window {
namespace {

std::mutex& sinkMutex() {
  static std::mutex m;
  return m;
}

std::shared_ptr<VideoLogSink>& sinkSlot() {
  static std::shared_ptr<VideoLogSink> s;
  return s;
}

const char* levelName(VideoLogLevel level) {
  switch (level) {
    case VideoLogLevel::Info: return "INFO ";
    case VideoLogLevel::Warning: return "WARNING";
    case VideoLogLevel::Error: return "ERROR";
  }
  return "INFO ";
}

}  // namespace

void SetVideoLogSink(VideoLogSink sink) {
  std::lock_guard<std::mutex> lock(sinkMutex());
  sinkSlot() = sink ? std::make_shared<VideoLogSink>(std::move(sink)) : nullptr;
}

void VideoLog(VideoLogLevel level, const char* category, const char* format, ...) {
  char buf[2048];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  std::shared_ptr<VideoLogSink> sink;
  {
    std::lock_guard<std::mutex> lock(sinkMutex());
    sink = sinkSlot();
  }
  if (sink) {
    (*sink)(level, category, buf);
    return;
  }
  qDebug().noquote() << levelName(level) << "[" << category << "]" << buf;
}

}  // namespace native_live_window
