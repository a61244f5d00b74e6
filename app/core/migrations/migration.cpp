/*
 * Writes JSON values as readable text for logs and warnings, calling itself for nested values, and
 * holds the rounding used for pixel conversion.
 */
#include "app/core/migrations/migration.h"

#include <cmath>

#include "app/core/services/file_log_service.h"

namespace quorvel {

std::string migrationValueText(const MigrationData& v) {
  switch (v.type()) {
    case MigrationData::value_t::null: return "null";
    case MigrationData::value_t::boolean: return v.get<bool>() ? "true" : "false";
    case MigrationData::value_t::number_integer: return std::to_string(v.get<int64_t>());
    // Kept apart from signed numbers, as values above the int64_t maximum would come out wrong
    // through that type.
    case MigrationData::value_t::number_unsigned: return std::to_string(v.get<uint64_t>());
    case MigrationData::value_t::number_float: return logDoubleText(v.get<double>());
    // Without quotes, the text "null" and a real null look the same, so the output is for reading,
    // not for parsing back.
    case MigrationData::value_t::string: return v.get<std::string>();
    case MigrationData::value_t::array: {
      std::string out = "[";
      bool first = true;
      for (const auto& e : v) {
        if (!first) out += ", ";
        first = false;
        out += migrationValueText(e);
      }
      return out + "]";
    }
    case MigrationData::value_t::object: {
      std::string out = "{";
      bool first = true;
      for (const auto& [k, e] : v.items()) {
        if (!first) out += ", ";
        first = false;
        // Keys come in insertion order, which ordered_json keeps.
        out += k + ": " + migrationValueText(e);
      }
      return out + "}";
    }
    default: return v.dump();
  }
}

std::string MigrationWarning::toString() const {
  return "MigrationWarning(code: " + code + ", migration: " + migration + ", params: " + migrationValueText(params) +
         ")";
}

// The value must be finite and fit a long long; llround gives no defined result otherwise.
long long roundHalfAwayFromZero(double v) { return std::llround(v); }

}  // namespace quorvel
