#include "app/core/migrations/migration_registry.h"

#include <algorithm>

#include "app/core/utils/bounded_json.h"

namespace quorvel {

MigrationRegistry::MigrationRegistry(std::vector<std::shared_ptr<const Migration>> steps) : steps_(std::move(steps)) {
  std::stable_sort(steps_.begin(), steps_.end(),
                   [](const auto& a, const auto& b) { return a->fromVersion() < b->fromVersion(); });
}

MigrationResult MigrationRegistry::migrate(const MigrationData& data, int fromVersion, int toVersion) const {
  if (toVersion < fromVersion) {
    throw MigrationException("Cannot migrate backwards: from v" + std::to_string(fromVersion) + " to v" +
                             std::to_string(toVersion));
  }
  if (fromVersion == toVersion) return MigrationResult{data, {}};

  // The steps work on their own copy; the caller's document is never touched. Copying recurses
  // once per level, so a document nested deeper than any this program writes is refused first.
  if (!jsonNestingWithin(data)) {
    throw MigrationException("The document is nested deeper than " + std::to_string(kMaxJsonNesting) + " levels");
  }
  MigrationData working = data;
  std::vector<MigrationWarning> warnings;
  int current = fromVersion;
  while (current < toVersion) {
    auto it = std::find_if(steps_.begin(), steps_.end(), [&](const auto& s) { return s->fromVersion() == current; });
    if (it == steps_.end()) {
      std::string registered;
      for (size_t i = 0; i < steps_.size(); ++i) {
        if (i) registered += ", ";
        registered += std::to_string(steps_[i]->fromVersion()) + "\u2192" + std::to_string(steps_[i]->toVersion());
      }
      throw MigrationException("No migration found from v" + std::to_string(current) + " (target v" +
                               std::to_string(toVersion) + "). Registered: " + registered);
    }
    MigrationResult r = (*it)->apply(std::move(working));
    working = std::move(r.data);
    for (auto& w : r.warnings) warnings.push_back(std::move(w));
    // A step must move forward; one that does not would loop for ever.
    if ((*it)->toVersion() <= current) {
      throw MigrationException("Migration from v" + std::to_string(current) + " does not advance the version");
    }
    current = (*it)->toVersion();
  }
  return MigrationResult{std::move(working), std::move(warnings)};
}

}  // namespace quorvel
