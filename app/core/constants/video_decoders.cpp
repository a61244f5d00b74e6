/*
 * Turns the stored decoder preference into a libmpv setting in two steps: getDecodersForKey()
 * gives an ordered list of decoder names, and mpvHwdecOption() reduces that list to one value. For
 * example, "qsv" gives QSV and FFmpeg, which translate to "vaapi" and "no", so the result is
 * "vaapi". The two tables are linked by exact decoder names, so a spelling changed in one must be
 * changed in the other. The platform column matters only to optionsForPlatform(); the key lookup
 * ignores it.
 */
#include "app/core/constants/video_decoders.h"

#include <algorithm>
#include <utility>

namespace quorvel {

namespace {

const std::vector<std::string> kAll = {"macos", "windows", "linux"};

// Decoder name → libmpv hwdec value on Linux; names missing here have no Linux meaning.
const std::vector<std::pair<std::string, std::string>>& hwdecTable() {
  static const std::vector<std::pair<std::string, std::string>> t = {
      {"NVDEC", "nvdec"},
      {"CUDA", "cuda"},
      // Intel GPUs decode through VA-API on Linux.
      {"QSV", "vaapi"},
      {"VAAPI", "vaapi"},
      {"VDPAU", "vdpau"},
      {"FFmpeg", "no"},
  };
  return t;
}

}  // namespace

const std::vector<VideoDecoderOption>& VideoDecoders::options() {
  // The "auto" row must stay first, as getDecodersForKey() falls back to the first row. The table
  // is built on the first call and shared by reference afterwards.
  static const std::vector<VideoDecoderOption> o = {
      {"auto", "Auto (Recommended)", "Automatically select the best decoder for your system", {}, kAll},
      {"vt_auto",
       "VideoToolbox (Recommended)",
       "Apple hardware decoder - H.264, HEVC, ProRes, VP9",
       {"VT", "FFmpeg"},
       {"macos"}},
      {"vt_async",
       "VideoToolbox (Async)",
       "Async mode - may improve performance on some systems",
       {"VT:async=1", "FFmpeg"},
       {"macos"}},
      {"mft_d3d11",
       "Media Foundation + D3D11",
       "Microsoft H.264 hardware decoder. Auto mode now prefers the Direct3D 11 decoder first (some AMD drivers "
       "wedge the MFT path on seek).",
       {"MFT:d3d=11", "D3D11", "FFmpeg"},
       {"windows"}},
      {"mft_d3d12",
       "Media Foundation + D3D12",
       "Lowest memory usage (~1/4 of D3D11)",
       {"MFT:d3d=12", "D3D12", "FFmpeg"},
       {"windows"}},
      {"d3d11", "Direct3D 11", "D3D11 Video Acceleration - good compatibility", {"D3D11", "FFmpeg"}, {"windows"}},
      {"d3d12", "Direct3D 12", "D3D12 Video Acceleration - lowest memory", {"D3D12", "FFmpeg"}, {"windows"}},
      {"nvdec", "NVIDIA NVDEC", "NVIDIA GPU decoder - requires NVIDIA GPU", {"NVDEC", "FFmpeg"}, {"windows", "linux"}},
      {"cuda", "NVIDIA CUDA", "NVIDIA CUDA decoder - alternative to NVDEC", {"CUDA", "FFmpeg"}, {"windows", "linux"}},
      {"qsv",
       "Intel QuickSync",
       "Intel GPU decoder - for Intel integrated/discrete GPUs",
       {"QSV", "FFmpeg"},
       {"windows", "linux"}},
      {"dxva",
       "DXVA (Legacy)",
       "Legacy DirectX Video Acceleration - broad compatibility",
       {"DXVA", "FFmpeg"},
       {"windows"}},
      {"vaapi",
       "VA-API (Recommended)",
       "Video Acceleration API - Intel and AMD GPUs on Linux",
       {"VAAPI", "FFmpeg"},
       {"linux"}},
      {"vdpau", "VDPAU", "NVIDIA Video Decode and Presentation API", {"VDPAU", "FFmpeg"}, {"linux"}},
      {"software",
       "Software Only (FFmpeg)",
       "CPU-based decoding - works everywhere, higher CPU usage",
       {"FFmpeg"},
       kAll},
  };
  return o;
}

std::vector<VideoDecoderOption> VideoDecoders::optionsForPlatform(const std::string& platform) {
  std::vector<VideoDecoderOption> out;
  for (const auto& o : options()) {
    // An unknown platform name matches no row and gives an empty list.
    if (std::find(o.platforms.begin(), o.platforms.end(), platform) != o.platforms.end()) out.push_back(o);
  }
  return out;
}

// mpvHwdecOption() compares against this exact list, order included, to recognise the automatic
// choice.
std::vector<std::string> VideoDecoders::getAutoDecoders() { return {"D3D11", "MFT:d3d=11", "NVDEC", "FFmpeg"}; }

std::vector<std::string> VideoDecoders::getDecodersForKey(const std::string& key) {
  if (key == "auto") return getAutoDecoders();
  const auto& all = options();
  auto it = std::find_if(all.begin(), all.end(), [&](const VideoDecoderOption& o) { return o.key == key; });
  if (it == all.end()) it = all.begin();  // the "auto" row
  // An empty decoder column stands for the automatic list. An unknown key such as "AUTO" lands on
  // the "auto" row and so ends here too.
  return it->decoders.empty() ? getAutoDecoders() : it->decoders;
}

std::vector<std::string> VideoDecoders::mpvHwdecList(const std::vector<std::string>& decoders) {
  std::vector<std::string> out;
  for (const auto& name : decoders) {
    for (const auto& [from, to] : hwdecTable()) {
      // The order is that of the input, not of the table. QSV and VAAPI share a value, so QSV,
      // VAAPI, FFmpeg gives just "vaapi", "no".
      if (from == name && std::find(out.begin(), out.end(), to) == out.end()) out.push_back(to);
    }
  }
  return out;
}

std::string VideoDecoders::mpvHwdecOption(const std::vector<std::string>& decoders) {
  // Must come before the translation: the automatic list would otherwise become "nvdec", "no" and
  // tie the player to NVDEC.
  if (decoders.empty() || decoders == getAutoDecoders()) return "auto-safe";
  const auto list = mpvHwdecList(decoders);
  // Only the first value is used. The "mft_d3d11" choice translates to "no" alone, which means
  // software decoding, while a list of just D3D11 translates to nothing and gives "auto-safe".
  return list.empty() ? "auto-safe" : list.front();
}

}  // namespace quorvel
