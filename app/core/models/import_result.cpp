/*
 * Reads version values leniently and builds the outcomes of an import. A format version comes as a
 * JSON value and gives one integer or none; an app version comes as text and becomes a list of
 * numbers that compareAppVersions ranks part by part. Both use the same strict integer parser but
 * treat its failure differently: none for a format version, 0 for a part of an app version. The
 * ImportResult factories fill a default result, whose success flag starts out false.
 */
#include "app/core/models/import_result.h"

#include <cmath>
#include <limits>

namespace quorvel {

namespace {

std::string trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\r\n\f\v");
  if (b == std::string::npos) return {};
  const auto e = s.find_last_not_of(" \t\r\n\f\v");
  return s.substr(b, e - b + 1);
}

// A whole decimal integer with an optional sign, or none.
std::optional<long long> parseInteger(const std::string& s) {
  if (s.empty()) return std::nullopt;
  size_t i = (s[0] == '-' || s[0] == '+') ? 1 : 0;
  // A lone sign has no digits and gives none. At most 18 digits are accepted, so the value stays
  // below 10^18 and the multiplication below cannot overflow.
  if (i >= s.size() || s.size() - i > 18) return std::nullopt;
  long long v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    v = v * 10 + (s[i] - '0');
  }
  return s[0] == '-' ? -v : v;
}

}  // namespace

std::optional<long long> parseFormatVersion(const nlohmann::ordered_json& v) {
  // Unsigned values must be tested first, because is_number_integer is true for them as well. One
  // above the signed maximum gives none instead of wrapping to a negative number.
  if (v.is_number_unsigned()) {
    const auto u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<long long>::max())) return std::nullopt;
    return static_cast<long long>(u);
  }
  if (v.is_number_integer()) return v.get<long long>();
  if (v.is_number_float()) {
    const double d = v.get<double>();
    // Converting a non-finite or out-of-range double to an integer is undefined, so these are
    // refused before the cast.
    if (!std::isfinite(d) || std::fabs(d) > 1e18) return std::nullopt;
    return static_cast<long long>(std::trunc(d));
  }
  if (v.is_string()) {
    const std::string t = trim(v.get<std::string>());
    if (t.empty()) return std::nullopt;
    // Only the text before the first point is parsed: "2.x" gives 2, while ".5" leaves an empty
    // text and gives none.
    return parseInteger(t.substr(0, t.find('.')));
  }
  return std::nullopt;
}

std::vector<long long> parseAppVersion(const std::string& text) {
  std::string s = text.substr(0, text.find('-'));
  s = s.substr(0, s.find('+'));
  std::vector<long long> out;
  size_t start = 0;
  while (true) {
    const size_t dot = s.find('.', start);
    // Each pass adds one number, so even an empty text gives a single 0, and "1.x.3" gives 1, 0,
    // 3.
    out.push_back(
        parseInteger(s.substr(start, dot == std::string::npos ? std::string::npos : dot - start)).value_or(0));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return out;
}

int compareAppVersions(const std::string& a, const std::string& b) {
  const auto va = parseAppVersion(a), vb = parseAppVersion(b);
  // Parts compare as numbers, not as text: "1.10.0" against "1.9.3" is decided by 10 > 9 and gives
  // 1. Suffixes are already cut, so "1.4.2-beta" equals "1.4.2".
  for (size_t i = 0; i < 3; ++i) {
    const long long x = i < va.size() ? va[i] : 0;
    const long long y = i < vb.size() ? vb[i] : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

ImportResult ImportResult::failure(const std::string& message) {
  ImportResult r;
  r.errorMessage = message;
  return r;
}

// success stays false, and errorMessage repeats the warning's text beside the full warning.
ImportResult ImportResult::versionWarningResult(const std::string& path, const VersionWarning& warning) {
  ImportResult r;
  r.errorMessage = warning.message;
  r.filePath = path;
  r.versionWarning = warning;
  return r;
}

ImportResult ImportResult::successWithMissingFiles(std::vector<UnresolvedFile> unresolved, int resolvedCount,
                                                   const std::string& path,
                                                   std::vector<MigrationWarning> migrationWarnings,
                                                   std::optional<VersionWarning> versionWarning) {
  // Counts as a success even when files are unresolved; a version warning can accompany it, and
  // errorMessage stays unset.
  ImportResult r;
  r.success = true;
  r.unresolvedFiles = std::move(unresolved);
  r.resolvedCount = resolvedCount;
  r.filePath = path;
  r.migrationWarnings = std::move(migrationWarnings);
  r.versionWarning = std::move(versionWarning);
  return r;
}

}  // namespace quorvel
