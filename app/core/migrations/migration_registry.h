// Runs a chain of migration steps from one version to a target version.
#pragma once

#include <memory>
#include <vector>

#include "app/core/migrations/migration.h"

namespace quorvel {

class MigrationRegistry {
 public:
  // Keeps its own list of the steps, sorted by fromVersion.
  explicit MigrationRegistry(std::vector<std::shared_ptr<const Migration>> steps);

  // Throws MigrationException ("Cannot migrate backwards: …", "No migration found from v…").
  // from == to answers the data itself with no warnings.
  MigrationResult migrate(const MigrationData& data, int fromVersion, int toVersion) const;

  const std::vector<std::shared_ptr<const Migration>>& steps() const { return steps_; }

 private:
  std::vector<std::shared_ptr<const Migration>> steps_;
};

}  // namespace quorvel
