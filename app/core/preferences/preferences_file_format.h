// The settings store's file: one JSON object, {"format": "quorvel_preferences", "formatVersion": 1,
// "values": {key: value, ...}}, indented by two spaces, keys in order. Values map one to one onto
// JSON: null, bool, one integer width, double (always written with a fraction, so it stays a
// double), string, and lists and string-keyed maps of those.
#pragma once

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "engine/value.h"

namespace quorvel {

// The stored values by key. They are immutable and shared, so a copy of the map (the writer's,
// for one write) copies no value (the stored schedule alone may be megabytes).
using StoredValues = std::map<std::string, std::shared_ptr<const qv::Value>>;

nlohmann::ordered_json storedValueToJson(const qv::Value& v);
qv::Value storedValueFromJson(const nlohmann::ordered_json& j);

// The whole file's text for `values`.
std::string settingsFileText(const StoredValues& values);
// The values of a file's text; throws std::exception (with the reason) for a text that is not a
// settings store.
StoredValues parseSettingsFile(std::string_view text);

}  // namespace quorvel
