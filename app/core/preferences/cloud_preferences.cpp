/*
 * Reads and writes the playback sync settings by key through the PreferencesService it was given.
 * Getters fill in a default at read time without writing it back, and setters pass the value on
 * unchecked and return the service's own result.
 */
#include "app/core/preferences/cloud_preferences.h"

namespace quorvel {

using namespace prefkeys;

// Returned as stored, so a caller must be ready for a word the header does not list.
std::string CloudPreferences::syncToleranceMode() const {
  return s_.getString(kSyncToleranceMode).value_or("automatic");
}
bool CloudPreferences::setSyncToleranceMode(const std::string& v) { return s_.setString(kSyncToleranceMode, v); }
std::string CloudPreferences::syncAggressiveness() const {
  return s_.getString(kSyncAggressiveness).value_or("balanced");
}
bool CloudPreferences::setSyncAggressiveness(const std::string& v) { return s_.setString(kSyncAggressiveness, v); }
int64_t CloudPreferences::localSyncToleranceMs() const { return s_.getInt(kLocalSyncToleranceMs).value_or(30); }
bool CloudPreferences::setLocalSyncToleranceMs(int64_t v) { return s_.setInt(kLocalSyncToleranceMs, v); }
// The fallback replaces only an empty optional; a stored 0 that getInt returns stays 0.
int64_t CloudPreferences::networkSyncToleranceMs() const { return s_.getInt(kNetworkSyncToleranceMs).value_or(50); }
bool CloudPreferences::setNetworkSyncToleranceMs(int64_t v) { return s_.setInt(kNetworkSyncToleranceMs, v); }
bool CloudPreferences::liveFadeTransitions() const { return s_.getBool(kLiveFadeTransitions, true); }
bool CloudPreferences::setLiveFadeTransitions(bool v) { return s_.setBool(kLiveFadeTransitions, v); }

}  // namespace quorvel
