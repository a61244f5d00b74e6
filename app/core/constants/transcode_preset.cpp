/*
 * Makes the preset table on request and searches it by name.
 */
#include "app/core/constants/transcode_preset.h"

namespace quorvel {

std::vector<TranscodePreset> TranscodePreset::available() {
  // Values follow the field order of TranscodePreset. Saved jobs hold the names, so after a
  // renaming byName() no longer finds the old ones.
  return {
      // Media Foundation's H.264 encoder does not exist here; libx264 makes the same all-intra
      // 50 Mbps stream.
      {"H.264 All-Intra",
       "H.264 all-intra 50 Mbps via libx264",
       {"-c:v", "libx264", "-b:v", "50000k", "-g", "1", "-pix_fmt", "yuv420p"},
       ".mp4"},
      {"DNxHR HQ",
       "Avid DNxHR HQ \u2014 professional all-intra",
       {"-c:v", "dnxhd", "-profile:v", "dnxhr_hq", "-pix_fmt", "yuv422p"},
       ".mov"},
      {"ProRes LT",
       "Apple ProRes 422 LT \u2014 lightweight all-intra",
       {"-c:v", "prores_ks", "-profile:v", "1", "-pix_fmt", "yuv422p10le"},
       ".mov"},
  };
}

std::optional<TranscodePreset> TranscodePreset::byName(const std::string& name) {
  for (auto& p : available()) {
    // Returns a copy, since the list searched is a temporary that ends with the loop.
    if (p.name == name) return p;
  }
  return std::nullopt;
}

std::string TranscodePreset::filenameSuffix() const {
  std::string out;
  for (char c : name) {
    // Dots and hyphens stay: "DNxHR HQ" becomes "DNxHRHQ".
    if (c != ' ' && c != '(' && c != ')') out += c;
  }
  return out;
}

}  // namespace quorvel
