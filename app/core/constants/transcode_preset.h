// The fixed transcoding targets of the transcoding queue, looked up by name.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quorvel {

struct TranscodePreset {
  std::string name;  // stored as `transcode_preset_name` and in saved jobs
  std::string description;
  // ffmpeg video arguments, placed after "-i" and the input and before the audio arguments.
  std::vector<std::string> encoderArgs;
  std::string extension;  // with its dot

  // The three presets in menu order; a new list on every call.
  static std::vector<TranscodePreset> available();
  // Exact, case-sensitive match; none when no preset has the name.
  static std::optional<TranscodePreset> byName(const std::string& name);
  // The name without blanks and parentheses, for output file names ("H.264All-Intra").
  std::string filenameSuffix() const;

  bool operator==(const TranscodePreset&) const = default;
};

}  // namespace quorvel
