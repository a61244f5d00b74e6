/*
 * Stamps the data as version 2, records the display environment given to the constructor, and
 * scales the canvas extension by its scale factor. A warning with the old and new values is added
 * only if some side was not zero.
 */
#include "app/core/migrations/config_v1_to_v2_migration.h"

#include <array>
#include <cmath>

namespace quorvel {

MigrationResult ConfigV1ToV2Migration::apply(MigrationData data) const {
  std::vector<MigrationWarning> warnings;
  // Anything but an object is replaced by an empty one, since writing a key into a list or text
  // would throw.
  if (!data.is_object()) data = MigrationData::object();
  data["formatVersion"] = 2;

  MigrationData env = MigrationData::object();
  env["inferredAtMigration"] = true;
  env["primaryScaleFactor"] = scaleFactor_;
  env["primaryDpi"] = dpi_;
  env["displayCount"] = displayCount_;
  env["platform"] = platform_;
  data["exportEnvironment"] = std::move(env);

  // Looked up after the inserts above, because ordered_json keeps its entries in a vector and an
  // insert can invalidate iterators.
  auto config = data.find("configuration");
  if (config != data.end() && config->is_object()) {
    auto ext = config->find("canvasExtension");
    if (ext != config->end() && ext->is_object()) {
      static constexpr std::array<const char*, 4> kSides = {"left", "top", "right", "bottom"};
      MigrationData before = MigrationData::object();
      bool anyNonZero = false;
      for (const char* side : kSides) {
        int64_t v = 0;
        auto it = ext->find(side);
        if (it != ext->end()) {
          if (it->is_number_integer()) {
            v = it->get<int64_t>();
          } else if (it->is_number_float() && std::isfinite(it->get<double>())) {
            // Fractions are cut off before scaling: at scale 1.5, 3.9 becomes 3, then 4.5, then 5.
            // Missing or non-numeric sides stay 0.
            v = static_cast<int64_t>(std::trunc(it->get<double>()));
          }
        }
        before[side] = v;
        if (v != 0) anyNonZero = true;
      }
      // When every side is 0, the extension is left as it was; otherwise all four are written,
      // absent ones as 0.
      if (anyNonZero) {
        MigrationData after = MigrationData::object();
        for (const char* side : kSides) {
          int64_t physical = roundHalfAwayFromZero(static_cast<double>(before[side].get<int64_t>()) * scaleFactor_);
          (*ext)[side] = physical;
          after[side] = physical;
        }
        MigrationWarning w;
        w.code = kCanvasExtensionLogicalToPhysical;
        w.migration = kId;
        w.params["scaleFactor"] = scaleFactor_;
        w.params["before"] = std::move(before);
        w.params["after"] = std::move(after);
        warnings.push_back(std::move(w));
      }
    }
  }
  return MigrationResult{std::move(data), std::move(warnings)};
}

}  // namespace quorvel
