/*
 * Both getters look in the settings store first and, when the value is absent, empty or not a
 * string, make one and store it for later calls. The secondary-window flag is separate: an atomic
 * for the whole process, not stored.
 */
#include "app/core/utils/platform_utils.h"

#include <QtCore/QSysInfo>
#include <QtCore/QUuid>
#include <atomic>

namespace quorvel {

namespace {
std::atomic<bool> g_secondaryWindow{false};

// A value of another kind under these keys is not worth failing over: it is replaced.
std::string storedText(PreferencesService& prefs, const char* key) {
  auto raw = prefs.getRaw(key);
  if (raw && raw->isString()) return raw->asString();
  return {};
}
}  // namespace

bool isSecondaryWindow() { return g_secondaryWindow.load(); }
void setSecondaryWindow(bool secondary) { g_secondaryWindow.store(secondary); }

std::string PlatformUtils::getInstanceUuid() {
  std::string stored = storedText(prefs_, prefkeys::kInstanceUuid);
  if (!stored.empty()) return stored;
  std::string fresh = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();  // version 4
  prefs_.setString(prefkeys::kInstanceUuid, fresh);
  return fresh;
}

std::string PlatformUtils::getComputerName() {
  std::string stored = storedText(prefs_, prefkeys::kComputerName);
  // The stored name wins over the host name, so renaming the machine changes nothing here while a
  // stored name remains.
  if (!stored.empty()) return stored;
  std::string name = QSysInfo::machineHostName().toStdString();
  if (name.empty()) name = "Linux-PC";
  prefs_.setString(prefkeys::kComputerName, name);
  return name;
}

}  // namespace quorvel
