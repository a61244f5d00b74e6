// The log line sink of the media services: every line goes to the process file log under its
// category ("ExtendedLoop", "Transcode"). Tests install their own sink to read the lines.
#pragma once

#include <QtCore/QString>
#include <functional>

namespace quorvel::media {

enum class LogLevel { info, warning, error };
using LogSink = std::function<void(LogLevel, const QString& category, const QString& message)>;

void log(LogLevel level, const QString& category, const QString& message);
// An empty sink restores the file log.
void setLogSink(LogSink sink);

}  // namespace quorvel::media
