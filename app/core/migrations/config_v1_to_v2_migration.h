// Configuration file format 1 → 2: records the export environment and converts the canvas
// extension from logical to physical pixels.
#pragma once

#include <string>

#include "app/core/migrations/migration.h"

namespace quorvel {

class ConfigV1ToV2Migration : public Migration {
 public:
  static constexpr const char* kId = "config_v1_to_v2";
  ConfigV1ToV2Migration(std::string platform, double primaryScaleFactor, double primaryDpi, int displayCount)
      : platform_(std::move(platform)),
        scaleFactor_(primaryScaleFactor),
        dpi_(primaryDpi),
        displayCount_(displayCount) {}
  int fromVersion() const override { return 1; }
  int toVersion() const override { return 2; }
  MigrationResult apply(MigrationData data) const override;

 private:
  std::string platform_;
  double scaleFactor_;
  double dpi_;
  int displayCount_;
};

}  // namespace quorvel
