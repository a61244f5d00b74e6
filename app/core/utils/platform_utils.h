// Machine identities kept in the settings store, the platform word, and the process role flag.
#pragma once

#include <string>

#include "app/core/preferences/preferences_service.h"

namespace quorvel {

// The word this program uses for its platform (sync announces, configuration files, logs).
inline constexpr const char* kPlatformWord = "linux";

// Process-wide: set by start-up as soon as the process finds it is a secondary window (its
// argument list is not empty). The sync log reads it; false by default.
bool isSecondaryWindow();
void setSecondaryWindow(bool secondary);

class PlatformUtils {
 public:
  explicit PlatformUtils(PreferencesService& prefs = PreferencesService::instance()) : prefs_(prefs) {}

  // The stored instance_uuid; a new random version-4 UUID is made and stored when it is missing
  // or empty.
  std::string getInstanceUuid();
  // The stored computer_name when present and not empty; otherwise the machine's host name
  // ("Linux-PC" when the host name cannot be read), stored before it is returned.
  std::string getComputerName();

 private:
  PreferencesService& prefs_;
};

}  // namespace quorvel
