// JSON form of the schedule model (nlohmann::ordered_json keeps members in written order).
//
// The reader is lenient about what is missing (defaults, legacy layouts) and strict about types:
// a member of the wrong JSON type, a display index that is not a decimal integer, or an index
// outside its enumeration throws ScheduleFormatError naming the member.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "app/core/models/global_canvas_extension.h"
#include "app/core/models/schedule_scene.h"

namespace quorvel {

using Json = nlohmann::ordered_json;

class ScheduleFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The members shared by both kinds of scene.
struct ScheduleSerialization {
  static Json contentItemsToJson(const ContentItems& items);
  static ContentItems contentItemsFromJson(const Json& json);
  static Json videoPathsToJson(const ContentItems& items);
  static ContentItems contentItemsFromLegacyVideoPaths(const Json& json);
  static Json audioEnabledToJson(const AudioEnabledMap& audio);
  static AudioEnabledMap audioEnabledFromJson(const Json& json);
  // Null in, null out.
  static Json canvasExtensionToJson(const std::optional<GlobalCanvasExtension>& ext);
  static std::optional<GlobalCanvasExtension> canvasExtensionFromJson(const Json& json);

  // A display index member name: an optional minus and decimal digits that fit an int.
  static std::optional<int> parseDisplayIndex(const std::string& name);
};

// Plain JSON form of the four margins (the device's own canvas extension in configuration files).
struct GlobalCanvasExtensionJson {
  static Json toJson(const GlobalCanvasExtension& ext);
};

}  // namespace quorvel
