// GIF composition on small generated GIFs: delays, canvas size, clipping, disposal modes,
// transparency, the memory budget, and still-image decoding limits.
#include <gif_lib.h>

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtGui/QImage>

#include "host/native_live_window/image_decoder.h"
#include "host/native_log/native_file_logger.h"
#include "support/qv_test.h"

namespace {

using namespace native_live_window;
using native_log::NativeFileLogger;

struct GifFrame {
  int left = 0, top = 0, width = 0, height = 0;
  int disposal = 0;
  int delay = 10;                // hundredths; -1 writes no control block
  int transparent = -1;          // palette index or -1
  std::vector<uint8_t> indices;  // width * height
};

// Palette: 0 black, 1 red, 2 green, 3 blue.
bool WriteGif(const std::string& path, int screenW, int screenH, const std::vector<GifFrame>& frames) {
  int err = 0;
  GifFileType* gif = EGifOpenFileName(path.c_str(), false, &err);
  if (!gif) return false;
  GifColorType colors[4] = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
  ColorMapObject* map = GifMakeMapObject(4, colors);
  EGifSetGifVersion(gif, true);
  bool ok = EGifPutScreenDesc(gif, screenW, screenH, 2, 0, map) == GIF_OK;
  for (const auto& f : frames) {
    if (f.delay >= 0) {
      GraphicsControlBlock gcb{f.disposal, false, f.delay, f.transparent};
      GifByteType ext[4];
      size_t len = EGifGCBToExtension(&gcb, ext);
      ok = ok && EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(len), ext) == GIF_OK;
    }
    ok = ok && EGifPutImageDesc(gif, f.left, f.top, f.width, f.height, false, nullptr) == GIF_OK;
    std::vector<GifPixelType> line(f.width);
    for (int y = 0; y < f.height && ok; ++y) {
      for (int x = 0; x < f.width; ++x) line[x] = f.indices[y * f.width + x];
      ok = EGifPutLine(gif, line.data(), f.width) == GIF_OK;
    }
  }
  EGifCloseFile(gif, &err);
  GifFreeMapObject(map);
  return ok;
}

GifFrame Solid(int l, int t, int w, int h, uint8_t index, int disposal = 0, int delay = 10) {
  GifFrame f{l, t, w, h, disposal, delay, -1, std::vector<uint8_t>(w * h, index)};
  return f;
}

// BGRA of canvas pixel (x, y) of frame n.
std::vector<int> Px(const DecodedAnimation& a, size_t n, int x, int y) {
  const uint8_t* p = (*a.frames)[n].data() + (static_cast<size_t>(y) * a.width + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}
const std::vector<int> kRed{0, 0, 255, 255}, kGreen{0, 255, 0, 255}, kBlue{255, 0, 0, 255}, kClear{0, 0, 0, 0};

class GifTest : public ::testing::Test {
 protected:
  std::string file(const char* name) { return (dir.path() + "/" + name).toStdString(); }
  QTemporaryDir dir;
};

TEST_F(GifTest, DelaysFollowTheHundredthsRule) {
  ASSERT_TRUE(WriteGif(file("d.gif"), 10, 10,
                       {Solid(0, 0, 10, 10, 1, 0, 0), Solid(0, 0, 10, 10, 2, 0, 1), Solid(0, 0, 10, 10, 3, 0, 5),
                        Solid(0, 0, 10, 10, 1, 0, -1)}));
  DecodedAnimation a;
  ASSERT_TRUE(DecodeAnimatedGifFile(file("d.gif"), a));
  EXPECT_EQ(a.delays_ms, (std::vector<uint32_t>{100, 100, 50, 100}));
  EXPECT_EQ(a.width, 10u);
  EXPECT_EQ(Px(a, 2, 5, 5), kBlue);
  EXPECT_EQ(GifDelayMs(2, true), 20u);
  EXPECT_EQ(GifDelayMs(1, true), 100u);
}

TEST_F(GifTest, ClippingDisposalAndTransparency) {
  // Frame 0: green background. Frame 1: red strip at left 90 width 20 (only 10 columns fit),
  // disposal 2. Frame 2: a fully transparent frame except one blue pixel, disposal 3.
  // Frame 3: nothing but transparency.
  GifFrame transparentWithDot{0, 0, 100, 10, 3, 10, 0, std::vector<uint8_t>(1000, 0)};
  transparentWithDot.indices[5] = 3;
  GifFrame allClear{0, 0, 100, 10, 0, 10, 0, std::vector<uint8_t>(1000, 0)};
  ASSERT_TRUE(WriteGif(file("c.gif"), 100, 10,
                       {Solid(0, 0, 100, 10, 2), Solid(90, 0, 20, 10, 1, 2), transparentWithDot, allClear}));
  DecodedAnimation a;
  ASSERT_TRUE(DecodeAnimatedGifFile(file("c.gif"), a));
  ASSERT_EQ(a.frames->size(), 4u);
  EXPECT_EQ(Px(a, 1, 89, 0), kGreen);
  EXPECT_EQ(Px(a, 1, 90, 0), kRed);
  EXPECT_EQ(Px(a, 1, 99, 9), kRed);
  // Disposal 2 cleared only the 10 columns inside the canvas.
  EXPECT_EQ(Px(a, 2, 90, 0), kClear);
  EXPECT_EQ(Px(a, 2, 89, 0), kGreen);
  EXPECT_EQ(Px(a, 2, 5, 0), kBlue) << "the frame is stored with its own pixels drawn";
  EXPECT_EQ(Px(a, 2, 6, 0), kGreen) << "a transparent pixel keeps the one below";
  // Disposal 3: the next frame is drawn over the canvas as it was before frame 2.
  EXPECT_EQ(Px(a, 3, 5, 0), kGreen);
  EXPECT_EQ(Px(a, 3, 90, 0), kClear);
}

TEST_F(GifTest, ZeroLogicalScreenTakesTheFirstFrameSize) {
  ASSERT_TRUE(WriteGif(file("z.gif"), 0, 0, {Solid(0, 0, 6, 3, 1), Solid(0, 0, 6, 3, 3)}));
  DecodedAnimation a;
  ASSERT_TRUE(DecodeAnimatedGifFile(file("z.gif"), a));
  EXPECT_EQ(a.width, 6u);
  EXPECT_EQ(a.height, 3u);
}

TEST_F(GifTest, OneFrameOrNotAGifIsNoAnimationButStillAnImage) {
  ASSERT_TRUE(WriteGif(file("one.gif"), 4, 4, {Solid(0, 0, 4, 4, 1)}));
  DecodedAnimation a;
  EXPECT_FALSE(DecodeAnimatedGifFile(file("one.gif"), a));
  EXPECT_FALSE(a.frames);
  DecodedImage img;
  ASSERT_TRUE(DecodeStaticImageFile(file("one.gif"), img));
  EXPECT_EQ(img.width, 4u);
  EXPECT_EQ(img.pixels.size(), 64u);
  EXPECT_EQ((std::vector<int>{img.pixels[0], img.pixels[1], img.pixels[2], img.pixels[3]}), kRed);

  QImage png(3, 2, QImage::Format_ARGB32);
  png.fill(QColor(0, 0, 255, 128));
  ASSERT_TRUE(png.save(QString::fromStdString(file("p.png"))));
  EXPECT_FALSE(DecodeAnimatedGifFile(file("p.png"), a));
  ASSERT_TRUE(DecodeStaticImageFile(file("p.png"), img));
  EXPECT_EQ((std::vector<int>{img.pixels[0], img.pixels[1], img.pixels[2], img.pixels[3]}),
            (std::vector<int>{255, 0, 0, 128}))
      << "straight alpha";
}

TEST_F(GifTest, OversizedImagesAreRefusedBeforeDecoding) {
  // A PNG header claiming a 20000 x 20000 image: refused from its size alone.
  QImage small(1, 1, QImage::Format_ARGB32);
  small.fill(Qt::red);
  ASSERT_TRUE(small.save(QString::fromStdString(file("big.png"))));
  QFile f(QString::fromStdString(file("big.png")));
  ASSERT_TRUE(f.open(QIODevice::ReadWrite));
  QByteArray data = f.readAll();
  const uchar side[4] = {0x00, 0x00, 0x4E, 0x20};  // 20000, big-endian, in IHDR width and height
  data.replace(16, 4, reinterpret_cast<const char*>(side), 4);
  data.replace(20, 4, reinterpret_cast<const char*>(side), 4);
  f.seek(0);
  f.write(data);
  f.close();
  DecodedImage img;
  EXPECT_FALSE(DecodeStaticImageFile(file("big.png"), img));
  EXPECT_TRUE(img.pixels.empty());
  // A GIF whose logical screen is beyond the texture limit.
  ASSERT_TRUE(WriteGif(file("wide.gif"), 20000, 2, {Solid(0, 0, 2, 2, 1), Solid(0, 0, 2, 2, 2)}));
  DecodedAnimation a;
  EXPECT_FALSE(DecodeAnimatedGifFile(file("wide.gif"), a));
}

TEST_F(GifTest, OverTheBudgetFallsBackWithAWarning) {
  auto& log = NativeFileLogger::Instance();
  log.ResetForTesting();
  log.Initialize(dir.path().toStdString());
  // 4000 x 4000 frames are 64,000,000 bytes: four fit in 256 MB, five do not. Each frame is
  // 1 x 1 pixels placed on the large logical screen so the file stays tiny.
  std::vector<GifFrame> frames;
  for (int i = 0; i < 5; ++i) frames.push_back(Solid(0, 0, 1, 1, 1));
  ASSERT_TRUE(WriteGif(file("huge.gif"), 4000, 4000, frames));
  DecodedAnimation a;
  EXPECT_FALSE(DecodeAnimatedGifFile(file("huge.gif"), a));
  log.Flush();
  QString text;
  for (const QString& day : QDir(dir.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    for (const QString& name : QDir(dir.path() + "/" + day).entryList(QDir::Files)) {
      QFile lf(dir.path() + "/" + day + "/" + name);
      if (lf.open(QIODevice::ReadOnly)) text += QString::fromUtf8(lf.readAll());
    }
  }
  EXPECT_TRUE(
      text.contains("WARNING [GIF] Animated GIF exceeds 256 MB budget (4000x4000 x 5 frames); using static frame"))
      << text.toStdString();
  log.ResetForTesting();
}

}  // namespace
