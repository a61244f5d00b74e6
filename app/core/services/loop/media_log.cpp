#include "app/core/services/loop/media_log.h"

#include <QtCore/QDebug>

namespace quorvel::media {

namespace {
LogSink& sink() {
  static LogSink s;
  return s;
}
}  // namespace

void setLogSink(LogSink s) { sink() = std::move(s); }

void log(LogLevel level, const QString& category, const QString& message) {
  if (sink()) {
    sink()(level, category, message);
    return;
  }
  // Until the file log is wired in, lines go to the debug console in its fallback form.
  qDebug().noquote() << "[" + category + "] " + message;
}

}  // namespace quorvel::media
