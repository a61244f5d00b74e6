/*
 * Converts the preference map to the text of the settings file and back. Both directions recurse
 * through lists and maps one value at a time, and PreferencesService passes its migration data
 * through the same two converters. The code keeps no state between calls, and a failed parse
 * reaches the caller as an exception.
 */
#include "app/core/preferences/preferences_file_format.h"

#include <cstdint>
#include <stdexcept>

#include "app/core/utils/bounded_json.h"

namespace quorvel {

using Json = nlohmann::ordered_json;

namespace {

constexpr const char* kFormatName = "quorvel_preferences";
constexpr int kFormatVersion = 1;

}  // namespace

Json storedValueToJson(const qv::Value& v) {
  switch (v.kind()) {
    case qv::Value::Kind::Null: return nullptr;
    case qv::Value::Kind::Bool: return v.asBool();
    // Widened to 64 bits, so a value stored as Int32 comes back from the file as Int64.
    case qv::Value::Kind::Int32: return static_cast<int64_t>(v.asInt32());
    case qv::Value::Kind::Int64: return v.asInt64();
    case qv::Value::Kind::Double: return v.asDouble();  // written with a fraction: stays a double
    case qv::Value::Kind::String: return v.asString();
    case qv::Value::Kind::Bytes: return nullptr;  // the store refuses bytes
    case qv::Value::Kind::List: {
      Json a = Json::array();
      for (const auto& e : v.asList()) a.push_back(storedValueToJson(e));
      return a;
    }
    case qv::Value::Kind::Map: {
      Json o = Json::object();
      for (const auto& [k, e] : v.asMap()) o[k] = storedValueToJson(e);
      return o;
    }
  }
  return nullptr;
}

qv::Value storedValueFromJson(const Json& j) {
  switch (j.type()) {
    case Json::value_t::boolean: return qv::Value(j.get<bool>());
    case Json::value_t::number_integer: return qv::Value(j.get<int64_t>());
    case Json::value_t::number_unsigned: {
      // The JSON library's parser gives non-negative integers as unsigned, so a plain 1280 arrives
      // here and becomes an Int64. 9223372036854775808 is one above INT64_MAX and becomes a
      // double, since a cast to int64_t would turn it negative.
      uint64_t u = j.get<uint64_t>();
      if (u <= static_cast<uint64_t>(INT64_MAX)) return qv::Value(static_cast<int64_t>(u));
      return qv::Value(static_cast<double>(u));
    }
    case Json::value_t::number_float: return qv::Value(j.get<double>());
    case Json::value_t::string: return qv::Value(j.get<std::string>());
    case Json::value_t::array: {
      qv::ValueList l;
      for (const auto& e : j) l.push_back(storedValueFromJson(e));
      return qv::Value(std::move(l));
    }
    case Json::value_t::object: {
      qv::ValueMap m;
      for (const auto& [k, e] : j.items()) m.emplace(k, storedValueFromJson(e));
      return qv::Value(std::move(m));
    }
    // JSON null ends here and stays in the map as a null value, which PreferencesService's typed
    // getters read as unset.
    default: return qv::Value();
  }
}

std::string settingsFileText(const StoredValues& values) {
  Json root = Json::object();
  root["format"] = kFormatName;
  root["formatVersion"] = kFormatVersion;
  Json out = Json::object();
  // Each pointer is dereferenced unchecked, so the map must hold no null pointers.
  for (const auto& [k, v] : values) out[k] = storedValueToJson(*v);
  root["values"] = std::move(out);
  return root.dump(2) + "\n";
}

StoredValues parseSettingsFile(std::string_view text) {
  Json root = parseBoundedJson(text);
  // Both throws leave before anything is loaded, and openStore then tries to move the file aside.
  if (!root.is_object()) throw std::runtime_error("the top level is not an object");
  auto values = root.find("values");
  if (values == root.end() || !values->is_object()) throw std::runtime_error("no \"values\" object");
  StoredValues loaded;
  for (const auto& [k, v] : values->items())
    loaded.emplace(k, std::make_shared<const qv::Value>(storedValueFromJson(v)));
  return loaded;
}

}  // namespace quorvel
