// The decisions of the main program's start-up that do not need a window: which role this
// process plays, what a secondary window takes from its argument object, where the main window
// goes, and the main window's steps in their order (settings store, file log, native logger,
// single-instance lock, preference migrations, improper shut-down check, orphaned loop files,
// store query). main.cpp runs them; tests drive them with a recording fake.
#pragma once

#include <QtCore/QJsonObject>
#include <QtCore/QPoint>
#include <QtCore/QRect>
#include <QtCore/QSize>
#include <optional>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>

#include "app/core/services/lock_file_service.h"
#include "app/l10n/l10n_locale.h"

namespace quorvel {

class LocalPreferences;

enum class StartupRole { hudWindow, secondaryWindow, mainWindow };

// The first argument that begins with "{", decoded as a JSON object; none when there is no such
// argument or it is not an object. Later arguments are not looked at.
std::optional<QJsonObject> argumentObject(const std::vector<std::string>& arguments);

// Only a JSON object among the arguments makes a secondary window (the host decides the engine's
// role the same way); of those, the heads-up window is the one whose object has `isHudWindow`
// true.
StartupRole startupRole(const std::vector<std::string>& arguments, bool engineIsSecondary);

struct SecondaryWindowParameters {
  bool useMediaLibraryBackend = true;
  std::string decoderKey = "auto";
  std::optional<L10nLocale> localeOverride;
  bool operator==(const SecondaryWindowParameters&) const = default;
};
// Any failure while reading (a value of the wrong type included) gives the defaults.
SecondaryWindowParameters secondaryWindowParameters(const std::vector<std::string>& arguments);

struct WindowPlacement {
  QSize size{1280, 720};
  std::optional<QPoint> position;  // none: centred
  bool maximized = false;
  bool operator==(const WindowPlacement&) const = default;
};
inline constexpr QSize kMinimumWindowSize{800, 600};
// The saved size clamped to 800–3840 × 600–2160 (1280 × 720 when either is missing); the saved
// position unchanged (centred when either coordinate is missing).
WindowPlacement restoredWindowPlacement(const LocalPreferences& prefs);

// A display as the window's placement sees it, in the window system's logical pixels: its whole
// area and the part a window may take (without the desktop's panels).
struct DisplayArea {
  QRect geometry;
  QRect available;
  bool isPrimary = false;
};

// The restored placement kept where the operator can see and reach it. A saved position is kept
// when the window's rectangle (the saved corner and size) lies wholly on the displays present: on
// one, or across several that touch, as it was left. Otherwise (closed partly off the displays, or
// on a display since removed) the window opens centred on the primary display (the first display
// when none is marked), its top-left corner on that display when the window is larger. The size
// and the maximised state are not changed; no saved position and no display leave it as it is.
WindowPlacement placementOnDisplays(WindowPlacement placement, const std::vector<DisplayArea>& displays);

// The main window's steps, one call each, in the order runMainWindowSteps makes them.
class MainWindowStartupSteps {
 public:
  virtual ~MainWindowStartupSteps() = default;
  virtual void openSettingsStore() = 0;
  virtual void openFileLog() = 0;
  virtual void logStarting() = 0;
  // Hands the log folder to the native logger (not waited for, its answer not checked).
  virtual void startNativeLogger() = 0;
  virtual LockAttempt acquireLock() = 0;
  virtual QCoro::Task<void> runPreferenceMigrations() = 0;
  virtual bool checkImproperShutdown() = 0;
  virtual void cleanupOrphanedLoopFiles() = 0;
  virtual QCoro::Task<void> queryDistribution() = 0;
};

struct MainWindowStartupOutcome {
  LockAttempt lock;
  bool improperShutdown = false;
};

// The process's open-descriptor limit: the soft limit raised to the hard one, so that a show
// with many files, windows and network peers does not run out at a desktop session's 1,024.
struct OpenFileLimit {
  unsigned long long before = 0;  // the soft limit found
  unsigned long long after = 0;   // the soft limit now
  unsigned long long hard = 0;
  QString error;  // why it could not be raised; empty when it was (or already was at the hard limit)
};
OpenFileLimit raiseOpenFileLimit();
// One file-log line on what `raiseOpenFileLimit` did.
void logOpenFileLimit(const OpenFileLimit& limit);

// Up to the lock, synchronously: the window can then be placed before it is first shown.
LockAttempt runMainWindowStepsUntilLock(MainWindowStartupSteps& steps);
// The steps after the lock. A failing step is logged and the next one runs.
QCoro::Task<bool> runMainWindowStepsAfterLock(MainWindowStartupSteps& steps);

}  // namespace quorvel
