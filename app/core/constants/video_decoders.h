// The decoder choices of the `video_decoder` preference and the ordered decoder lists they stand
// for, with the translation of decoder names to libmpv `hwdec` values on Linux. Both tables are
// data: adding a choice or a name means adding a row.
#pragma once

#include <string>
#include <vector>

namespace quorvel {

struct VideoDecoderOption {
  std::string key;  // stored in `video_decoder`, carried as `videoDecoder` in window arguments
  std::string label;
  std::string description;
  std::vector<std::string> decoders;   // first to last; empty: the automatic list
  std::vector<std::string> platforms;  // "macos", "windows", "linux": where it is offered
};

class VideoDecoders {
 public:
  static const std::vector<VideoDecoderOption>& options();
  // The options meant to be offered on one platform, in table order.
  static std::vector<VideoDecoderOption> optionsForPlatform(const std::string& platform);

  // The automatic list: a new list on every call.
  static std::vector<std::string> getAutoDecoders();
  // "auto" and unknown keys give the automatic list; the match is exact (case-sensitive).
  static std::vector<std::string> getDecodersForKey(const std::string& key);

  // libmpv `hwdec` values for a decoder list, in order and without repeats; names that mean
  // nothing on Linux (Direct3D, Media Foundation, DXVA, VideoToolbox) are skipped, and "FFmpeg"
  // (software) is "no".
  static std::vector<std::string> mpvHwdecList(const std::vector<std::string>& decoders);
  // One value for libmpv 0.35's `hwdec` option, which takes a single choice: "auto-safe" for the
  // automatic list or when no name has a Linux meaning, else the first value of mpvHwdecList.
  static std::string mpvHwdecOption(const std::vector<std::string>& decoders);
};

}  // namespace quorvel
