/*
 * Rewrites the stored canvas margins from logical to physical pixels by multiplying them by the
 * scale factor given to the constructor. apply() makes one pass over the plain keys and one over
 * those prefixed "fake_": each gathers the numeric margins first, then writes backups, new values
 * and one warning. The schema version is stamped even when no margin needs converting.
 */
#include "app/core/migrations/prefs_v0_to_v1_migration.h"

#include <array>
#include <cmath>

namespace quorvel {

namespace {
constexpr std::array<const char*, 4> kCanvasKeys = {"canvas_extension_left", "canvas_extension_top",
                                                    "canvas_extension_right", "canvas_extension_bottom"};

// A number cut to an integer (fractions dropped); nullopt for anything else.
std::optional<int64_t> truncatedNumber(const MigrationData& v) {
  if (v.is_number_integer()) return v.get<int64_t>();
  if (v.is_number_float()) {
    double d = v.get<double>();
    // Casting NaN or an infinity to an integer is undefined behaviour, so such a value counts as
    // not a number.
    if (!std::isfinite(d)) return std::nullopt;
    return static_cast<int64_t>(std::trunc(d));
  }
  return std::nullopt;
}
}  // namespace

MigrationResult PrefsV0ToV1Migration::apply(MigrationData data) const {
  std::vector<MigrationWarning> warnings;
  if (!data.is_object()) data = MigrationData::object();
  data["prefs_schema_version"] = 1;

  for (const std::string prefix : {"", "fake_"}) {
    MigrationData before = MigrationData::object();
    bool anyNonZero = false;
    for (const char* base : kCanvasKeys) {
      std::string key = prefix + base;
      auto it = data.find(key);
      if (it == data.end()) continue;
      if (auto n = truncatedNumber(*it)) {
        before[key] = *n;
        if (*n != 0) anyNonZero = true;
      }
    }
    if (!anyNonZero) continue;

    MigrationData after = MigrationData::object();
    // Iterating the separate copy lets backup keys be added to data meanwhile. With scale 1.5, a
    // stored 10.7 is backed up as 10 and becomes 15.
    for (const auto& [key, value] : before.items()) {
      int64_t logical = value.get<int64_t>();
      data[key + ".backup_v0"] = logical;
      int64_t physical = roundHalfAwayFromZero(static_cast<double>(logical) * scaleFactor_);
      data[key] = physical;
      after[key] = physical;
    }
    MigrationWarning w;
    w.code = kCanvasExtensionLogicalToPhysical;
    w.migration = kId;
    w.params["scaleFactor"] = scaleFactor_;
    w.params["namespace"] = prefix.empty() ? "real" : "demo";
    w.params["before"] = std::move(before);
    w.params["after"] = std::move(after);
    warnings.push_back(std::move(w));
  }
  return MigrationResult{std::move(data), std::move(warnings)};
}

}  // namespace quorvel
