// Settings of synchronised playback: tolerances, aggressiveness, fade transitions. A thin view
// over PreferencesService, made anew on each use.
#pragma once

#include <cstdint>
#include <string>

#include "app/core/preferences/preferences_service.h"

namespace quorvel {

class CloudPreferences {
 public:
  explicit CloudPreferences(PreferencesService& s) : s_(s) {}

  std::string syncToleranceMode() const;  // "automatic" (default) or "manual"
  bool setSyncToleranceMode(const std::string& v);
  std::string syncAggressiveness() const;  // "strict", "balanced" (default), "relaxed"
  bool setSyncAggressiveness(const std::string& v);
  int64_t localSyncToleranceMs() const;  // 30
  bool setLocalSyncToleranceMs(int64_t v);
  int64_t networkSyncToleranceMs() const;  // 50
  bool setNetworkSyncToleranceMs(int64_t v);
  bool liveFadeTransitions() const;  // true
  bool setLiveFadeTransitions(bool v);

 private:
  PreferencesService& s_;
};

}  // namespace quorvel
