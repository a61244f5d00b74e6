// Preference store 0 → 1: canvas margins were logical pixels and become physical pixels.
#pragma once

#include <string>

#include "app/core/migrations/migration.h"

namespace quorvel {

class PrefsV0ToV1Migration : public Migration {
 public:
  static constexpr const char* kId = "prefs_v0_to_v1";
  PrefsV0ToV1Migration(std::string platform, double scaleFactor)
      : platform_(std::move(platform)), scaleFactor_(scaleFactor) {}
  int fromVersion() const override { return 0; }
  int toVersion() const override { return 1; }
  MigrationResult apply(MigrationData data) const override;

 private:
  std::string platform_;
  double scaleFactor_;
};

}  // namespace quorvel
