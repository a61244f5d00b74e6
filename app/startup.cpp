/*
 * Makes the start-up decisions and runs the main window's steps, passing results on by return
 * value rather than through shared state. The role and the secondary window's parameters are both
 * read from the same JSON argument. A saved placement is first restored within size limits, then
 * checked against the displays present. The steps run in two halves, a synchronous one ending with
 * the lock attempt and a coroutine that reports whether the last shut-down was improper.
 */
#include "app/startup.h"

#include <sys/resource.h>
#include <QtCore/QJsonDocument>
#include <QtCore/QtDebug>
#include <QtGui/QRegion>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "app/core/preferences/local_preferences.h"
#include "app/core/services/file_log_service.h"
#include "app/core/services/primary_display.h"
#include "engine/log.h"

namespace quorvel {

std::optional<QJsonObject> argumentObject(const std::vector<std::string>& arguments) {
  for (const std::string& a : arguments) {
    // The empty test must come first, since front() on an empty string is undefined.
    if (a.empty() || a.front() != '{') continue;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(a), &error);
    // A malformed candidate ends the search: with "{bad" followed by "{}", the result is none.
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    return doc.object();
  }
  return std::nullopt;
}

StartupRole startupRole(const std::vector<std::string>& arguments, bool engineIsSecondary) {
  // The engine flag alone separates main from secondary; the arguments can only turn a secondary
  // window into the heads-up one.
  if (!engineIsSecondary) return StartupRole::mainWindow;
  const std::optional<QJsonObject> object = argumentObject(arguments);
  // Strictly a JSON boolean: the string "true" or the number 1 still gives a secondary window.
  if (object && object->value("isHudWindow").isBool() && object->value("isHudWindow").toBool())
    return StartupRole::hudWindow;
  return StartupRole::secondaryWindow;
}

SecondaryWindowParameters secondaryWindowParameters(const std::vector<std::string>& arguments) {
  const SecondaryWindowParameters defaults;
  const std::optional<QJsonObject> object = argumentObject(arguments);
  if (!object) return defaults;
  // Returns false only for a value of the wrong type. A missing or null key succeeds and leaves
  // the output empty.
  auto text = [&](const char* key, std::optional<QString>& out) {
    const QJsonValue v = object->value(key);
    if (v.isUndefined() || v.isNull()) return true;
    if (!v.isString()) return false;
    out = v.toString();
    return true;
  };
  std::optional<QString> backend, decoder, locale;
  // All or nothing: a numeric videoBackend discards a valid localeOverride too.
  if (!text("videoBackend", backend) || !text("videoDecoder", decoder) || !text("localeOverride", locale))
    return defaults;
  SecondaryWindowParameters p;
  p.useMediaLibraryBackend = !backend || *backend == kMediaLibraryBackendValue;
  p.decoderKey = decoder ? decoder->toStdString() : "auto";
  if (locale && !locale->isEmpty()) {
    // "de" gives one part and "pt_BR" gives language and region; split never returns an empty
    // list, so the first part exists.
    const QStringList parts = locale->split('_');
    p.localeOverride = parts.size() == 1 ? L10nLocale(parts[0]) : L10nLocale(parts[0], parts[1]);
  }
  return p;
}

WindowPlacement restoredWindowPlacement(const LocalPreferences& prefs) {
  WindowPlacement p;
  const auto width = prefs.windowWidth();
  const auto height = prefs.windowHeight();
  if (width && height) {
    // Each side is clamped separately, so 500 × 3000 becomes 800 × 2160.
    p.size = QSize(static_cast<int>(std::clamp(*width, 800.0, 3840.0)),
                   static_cast<int>(std::clamp(*height, 600.0, 2160.0)));
  }
  const auto x = prefs.windowX();
  const auto y = prefs.windowY();
  if (x && y) p.position = QPoint(static_cast<int>(*x), static_cast<int>(*y));
  p.maximized = prefs.windowMaximized();
  return p;
}

WindowPlacement placementOnDisplays(WindowPlacement placement, const std::vector<DisplayArea>& displays) {
  if (!placement.position || displays.empty()) return placement;
  QRegion shown;
  for (const DisplayArea& d : displays) shown += d.geometry;
  // Subtracting the union lets a window straddle touching displays. With two 1920 × 1080 displays
  // side by side, a 1280 × 720 window at x 1500 ends at 2780 and stays; at x 3000 it would pass
  // 3840 and is moved.
  if (QRegion(QRect(*placement.position, placement.size)).subtracted(shown).isEmpty()) return placement;
  const QRect area = primaryOrFirstDisplay(displays)->available;
  // On a 1920 × 1040 area at the origin, a 1280 × 720 window lands at (320, 160). For a 2560-wide
  // window the offset would be -320, so max holds it at 0.
  placement.position = QPoint(area.x() + std::max(0, (area.width() - placement.size.width()) / 2),
                              area.y() + std::max(0, (area.height() - placement.size.height()) / 2));
  return placement;
}

LockAttempt runMainWindowStepsUntilLock(MainWindowStartupSteps& steps) {
  // The settings store and the file log handle their own failures.
  steps.openSettingsStore();
  steps.openFileLog();
  steps.logStarting();
  steps.startNativeLogger();
  // The attempt is returned whatever its status; a failure is only logged here, and the caller
  // decides whether to go on.
  LockAttempt lock = steps.acquireLock();
  if (lock.acquired()) {
    qv::Log::info("STARTUP", "Exclusive lock acquired");
  } else if (lock.status == LockStatus::alreadyRunning) {
    qv::Log::warning("STARTUP", "Another instance of Quorvel is already running");
  } else {
    qv::Log::warning("STARTUP", "Could not take the single-instance lock: " + lock.errorText);
  }
  return lock;
}

// Steps is held by reference across suspensions, so it must live until the task completes. Each
// step has its own try block, so an exception derived from std::exception skips only that step;
// any other type ends the sequence.
QCoro::Task<bool> runMainWindowStepsAfterLock(MainWindowStartupSteps& steps) {
  auto isolated = [](const char* step, const std::exception& e) {
    qv::Log::error("STARTUP", std::string("Start-up step failed: ") + step, {{"error", std::string(e.what())}});
  };
  try {
    co_await steps.runPreferenceMigrations();
  } catch (const std::exception& e) {
    isolated("preference migrations", e);
  }
  // Stays false when the check itself throws, so a failed check is reported as a proper shut-down.
  bool improper = false;
  try {
    improper = steps.checkImproperShutdown();
  } catch (const std::exception& e) {
    isolated("improper shut-down check", e);
  }
  if (improper) qv::Log::warning("STARTUP", "Detected improper shutdown from previous session");
  try {
    steps.cleanupOrphanedLoopFiles();
  } catch (const std::exception& e) {
    isolated("orphaned loop files", e);
  }
  try {
    co_await steps.queryDistribution();
  } catch (const std::exception& e) {
    isolated("store query", e);
  }
  co_return improper;
}

OpenFileLimit raiseOpenFileLimit() {
  OpenFileLimit out;
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
    // errno is read at once, before another call can overwrite it; the three limits stay 0 on this
    // path.
    out.error = QString::fromLocal8Bit(std::strerror(errno));
    return out;
  }
  // Filled in before the attempt, so a failed setrlimit still reports the limit in force.
  out.before = out.after = limit.rlim_cur;
  out.hard = limit.rlim_max;
  if (limit.rlim_cur == limit.rlim_max) return out;
  limit.rlim_cur = limit.rlim_max;
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
    out.error = QString::fromLocal8Bit(std::strerror(errno));
    return out;
  }
  out.after = limit.rlim_cur;
  return out;
}

void logOpenFileLimit(const OpenFileLimit& limit) {
  // The casts are signed, so an unlimited value, the largest unsigned number on Linux, is logged
  // as -1.
  const qv::LogData data{{"soft", static_cast<int64_t>(limit.after)}, {"hard", static_cast<int64_t>(limit.hard)}};
  // Tested first because a failed raise also leaves after equal to before and would otherwise be
  // logged as an ordinary limit.
  if (!limit.error.isEmpty()) {
    qv::Log::warning("STARTUP", "Open file limit not raised",
                     {{"soft", static_cast<int64_t>(limit.after)},
                      {"hard", static_cast<int64_t>(limit.hard)},
                      {"error", limit.error.toStdString()}});
  } else if (limit.after != limit.before) {
    qv::Log::info("STARTUP", "Open file limit raised",
                  {{"from", static_cast<int64_t>(limit.before)}, {"to", static_cast<int64_t>(limit.after)}});
  } else {
    qv::Log::info("STARTUP", "Open file limit", data);
  }
}

}  // namespace quorvel
