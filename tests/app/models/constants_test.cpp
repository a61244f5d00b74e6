// Decoder lists with their Linux hwdec translation, and the transcode presets.
#include <gtest/gtest.h>

#include "app/core/constants/transcode_preset.h"
#include "app/core/constants/video_decoders.h"

using namespace quorvel;
using Names = std::vector<std::string>;

TEST(VideoDecodersTest, KeysGiveTheirLists) {
  // Vector equality looks at order as well as content, so these expectations also fix the
  // sequence: the automatic list has D3D11 before MFT:d3d=11, the mft_d3d11 key the other way
  // round.
  const Names autoList = {"D3D11", "MFT:d3d=11", "NVDEC", "FFmpeg"};
  EXPECT_EQ(VideoDecoders::getAutoDecoders(), autoList);
  // Upper case and empty keys match no option: the automatic list.
  for (const char* key : {"auto", "AUTO", "", "no-such-decoder"})
    EXPECT_EQ(VideoDecoders::getDecodersForKey(key), autoList) << key;
  EXPECT_EQ(VideoDecoders::getDecodersForKey("d3d12"), (Names{"D3D12", "FFmpeg"}));
  EXPECT_EQ(VideoDecoders::getDecodersForKey("mft_d3d11"), (Names{"MFT:d3d=11", "D3D11", "FFmpeg"}));
  EXPECT_EQ(VideoDecoders::getDecodersForKey("vaapi"), (Names{"VAAPI", "FFmpeg"}));
  EXPECT_EQ(VideoDecoders::getDecodersForKey("software"), (Names{"FFmpeg"}));
  // Every list but the automatic one ends in the software decoder.
  for (const auto& o : VideoDecoders::options()) {
    // An option may carry an empty list, and back() on an empty vector is undefined behaviour, so
    // this guard has to stay.
    if (!o.decoders.empty()) {
      EXPECT_EQ(o.decoders.back(), "FFmpeg") << o.key;
    }
  }
  Names linuxKeys;
  for (const auto& o : VideoDecoders::optionsForPlatform("linux")) linuxKeys.push_back(o.key);
  EXPECT_EQ(linuxKeys, (Names{"auto", "nvdec", "cuda", "qsv", "vaapi", "vdpau", "software"}));
}

TEST(VideoDecodersTest, LinuxHwdecTranslation) {
  // Decoders without a Linux counterpart drop out and FFmpeg becomes "no", mpv's value for
  // decoding without hardware, so this list shrinks to one entry.
  EXPECT_EQ(VideoDecoders::mpvHwdecList({"MFT:d3d=11", "D3D11", "FFmpeg"}), (Names{"no"}));
  EXPECT_EQ(VideoDecoders::mpvHwdecList({"NVDEC", "CUDA", "FFmpeg"}), (Names{"nvdec", "cuda", "no"}));
  EXPECT_EQ(VideoDecoders::mpvHwdecList({"QSV", "VAAPI", "FFmpeg"}), (Names{"vaapi", "no"}));
  // The automatic list is not translated entry by entry: it holds NVDEC, which would give nvdec,
  // yet the option is auto-safe. A list that translates to nothing, such as VT alone, ends there
  // too.
  EXPECT_EQ(VideoDecoders::mpvHwdecOption(VideoDecoders::getAutoDecoders()), "auto-safe");
  EXPECT_EQ(VideoDecoders::mpvHwdecOption({}), "auto-safe");
  EXPECT_EQ(VideoDecoders::mpvHwdecOption({"VT"}), "auto-safe");
  // This key's list ends in FFmpeg, but the option leaves out the resulting "no" as long as a
  // hardware entry remains.
  EXPECT_EQ(VideoDecoders::mpvHwdecOption(VideoDecoders::getDecodersForKey("vdpau")), "vdpau");
  EXPECT_EQ(VideoDecoders::mpvHwdecOption(VideoDecoders::getDecodersForKey("software")), "no");
  EXPECT_EQ(VideoDecoders::mpvHwdecOption(VideoDecoders::getDecodersForKey("d3d11")), "no");
}

TEST(TranscodePresetTest, TableLookupAndSuffix) {
  const auto presets = TranscodePreset::available();
  // ASSERT rather than EXPECT, because the lines below index up to presets[2].
  ASSERT_EQ(presets.size(), 3u);
  EXPECT_EQ(presets[0].name, "H.264 All-Intra");
  EXPECT_EQ(presets[0].extension, ".mp4");
  EXPECT_EQ(presets[0].encoderArgs, (Names{"-c:v", "libx264", "-b:v", "50000k", "-g", "1", "-pix_fmt", "yuv420p"}));
  EXPECT_EQ(presets[1].encoderArgs, (Names{"-c:v", "dnxhd", "-profile:v", "dnxhr_hq", "-pix_fmt", "yuv422p"}));
  EXPECT_EQ(presets[1].extension, ".mov");
  EXPECT_EQ(presets[2].encoderArgs, (Names{"-c:v", "prores_ks", "-profile:v", "1", "-pix_fmt", "yuv422p10le"}));

  ASSERT_TRUE(TranscodePreset::byName("ProRes LT"));
  EXPECT_EQ(*TranscodePreset::byName("ProRes LT"), presets[2]);
  EXPECT_FALSE(TranscodePreset::byName("prores lt"));

  // Only the space goes; the dot and the hyphen of "H.264 All-Intra" stay.
  EXPECT_EQ(presets[0].filenameSuffix(), "H.264All-Intra");
  EXPECT_EQ(presets[1].filenameSuffix(), "DNxHRHQ");
  EXPECT_EQ(presets[2].filenameSuffix(), "ProResLT");
}
