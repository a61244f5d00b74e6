// Schema migration framework: steps from one version to the next, applied in order to a copy of
// a JSON document (the preference store's canvas keys, or a configuration file).
#pragma once

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorvel {

using MigrationData = nlohmann::ordered_json;

// A note a migration step leaves for the operator (shown by the main screen).
struct MigrationWarning {
  std::string code;       // "canvas_extension_logical_to_physical"
  std::string migration;  // identifier of the step, e.g. "prefs_v0_to_v1"
  MigrationData params = MigrationData::object();

  // "MigrationWarning(code: …, migration: …, params: {…})"
  std::string toString() const;
  bool operator==(const MigrationWarning& o) const {
    return code == o.code && migration == o.migration && params == o.params;
  }
};

inline constexpr const char* kCanvasExtensionLogicalToPhysical = "canvas_extension_logical_to_physical";

struct MigrationResult {
  MigrationData data;
  std::vector<MigrationWarning> warnings;
};

// A failure of the migration chain.
class MigrationException : public std::runtime_error {
 public:
  explicit MigrationException(const std::string& message) : std::runtime_error(message), message_(message) {}
  const std::string& message() const { return message_; }
  // "MigrationException: " + message
  std::string toString() const { return "MigrationException: " + message_; }

 private:
  std::string message_;
};

class Migration {
 public:
  virtual ~Migration() = default;
  virtual int fromVersion() const = 0;
  virtual int toVersion() const = 0;
  // `data` is the registry's working copy and may be changed in place.
  virtual MigrationResult apply(MigrationData data) const = 0;
};

// Text form of a JSON value as the logs and warnings write it: texts without quotes, maps as
// {key: value, …}, lists as [a, b], null as "null", floating point always with a fraction.
std::string migrationValueText(const MigrationData& v);

// Rounds half away from zero (3 × 1.5 = 4.5 → 5, −4.5 → −5).
long long roundHalfAwayFromZero(double v);

}  // namespace quorvel
