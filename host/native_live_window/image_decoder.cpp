/*
 * Decodes image files into BGRA pixels, with giflib for animations and QImageReader for stills.
 * The GIF path works in two stages: it first reads the records in file order, keeping each image
 * at its own size with the disposal, transparency and delay from the control block before it, then
 * replays those images onto one canvas and stores a full-size copy per frame. Both decoders empty
 * the output first and fill it only after their last failure check.
 */
#include "host/native_live_window/image_decoder.h"

#include <gif_lib.h>

#include <QtGui/QImage>
#include <QtGui/QImageReader>
#include <cstring>
#include <memory>

#include "host/native_log/native_file_logger.h"

namespace native_live_window {

namespace {

// Lets a unique_ptr own the giflib handle, so the many early returns of the decoder still close
// the file.
struct GifCloser {
  void operator()(GifFileType* g) const {
    int err = 0;
    DGifCloseFile(g, &err);
  }
};

// One image as stored in the file, before composition. A transparent value of -1 matches no pixel,
// since indices run from 0 to 255.
struct RawFrame {
  int left = 0, top = 0, width = 0, height = 0;
  int disposal = 0;
  int transparent = -1;
  uint32_t delayMs = kDefaultFrameDelayMs;
  std::vector<uint8_t> bgra;  // width * height * 4, at the frame's own size
};

// Reads one image of the GIF into BGRA at its own size (transparent index → alpha 0).
bool ReadFrame(GifFileType* gif, RawFrame& f) {
  const GifImageDesc& d = gif->Image;
  f.left = d.Left;
  f.top = d.Top;
  f.width = d.Width;
  f.height = d.Height;
  if (f.width <= 0 || f.height <= 0) return false;
  // Checked before the index buffer is allocated, because these sizes come straight from the file.
  if (static_cast<uint32_t>(f.width) > kMaxTextureSide || static_cast<uint32_t>(f.height) > kMaxTextureSide)
    return false;
  // A frame's own colour table takes precedence over the one shared by the whole file.
  const ColorMapObject* map = d.ColorMap ? d.ColorMap : gif->SColorMap;
  if (!map) return false;
  std::vector<GifPixelType> indices(static_cast<size_t>(f.width) * static_cast<size_t>(f.height));
  if (d.Interlace) {
    // Interlaced rows arrive in four passes and are written straight to their final place: for a
    // height of 10 the order is 0, 8, then 4, then 2, 6, then 1, 3, 5, 7, 9.
    static const int offsets[] = {0, 4, 2, 1};
    static const int steps[] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass) {
      for (int y = offsets[pass]; y < f.height; y += steps[pass]) {
        if (DGifGetLine(gif, indices.data() + static_cast<size_t>(y) * f.width, f.width) != GIF_OK) return false;
      }
    }
  } else {
    for (int y = 0; y < f.height; ++y) {
      if (DGifGetLine(gif, indices.data() + static_cast<size_t>(y) * f.width, f.width) != GIF_OK) return false;
    }
  }
  f.bgra.resize(indices.size() * 4);
  for (size_t i = 0; i < indices.size(); ++i) {
    const int index = indices[i];
    uint8_t* px = f.bgra.data() + i * 4;
    // An index beyond the colour table becomes a transparent pixel instead of reading past the
    // table.
    if (index == f.transparent || index >= map->ColorCount) {
      std::memset(px, 0, 4);
      continue;
    }
    const GifColorType& c = map->Colors[index];
    px[0] = c.Blue;
    px[1] = c.Green;
    px[2] = c.Red;
    px[3] = 255;
  }
  return true;
}

// Reads past an image's compressed blocks without decoding them; giflib sets the block pointer to
// null at the end of the data, and only then can the next record be read.
bool SkipImageData(GifFileType* gif) {
  int codeSize = 0;
  GifByteType* block = nullptr;
  if (DGifGetCode(gif, &codeSize, &block) != GIF_OK) return false;
  while (block) {
    if (DGifGetCodeNext(gif, &block) != GIF_OK) return false;
  }
  return true;
}

bool SkipExtension(GifFileType* gif) {
  int code = 0;
  GifByteType* ext = nullptr;
  if (DGifGetExtension(gif, &code, &ext) != GIF_OK) return false;
  while (ext) {
    if (DGifGetExtensionNext(gif, &ext) != GIF_OK) return false;
  }
  return true;
}

}  // namespace

bool DecodeAnimatedGifFile(const std::string& path, DecodedAnimation& out) {
  out = DecodedAnimation{};
  int err = 0;
  std::unique_ptr<GifFileType, GifCloser> gif(DGifOpenFileName(path.c_str(), &err));
  if (!gif) return false;

  uint64_t width = gif->SWidth, height = gif->SHeight;
  std::vector<RawFrame> frames;
  GraphicsControlBlock gcb{};
  bool haveGcb = false;
  uint64_t frameBytes = 0;
  bool overBudget = false;
  GifRecordType type = UNDEFINED_RECORD_TYPE;
  do {
    if (DGifGetRecordType(gif.get(), &type) != GIF_OK) return false;
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* ext = nullptr;
      if (DGifGetExtension(gif.get(), &code, &ext) != GIF_OK) return false;
      // The first byte of an extension block is its length and the data starts after it; a graphic
      // control block carries four bytes.
      if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4) {
        haveGcb = DGifExtensionToGCB(ext[0], ext + 1, &gcb) == GIF_OK;
      }
      while (ext) {
        if (DGifGetExtensionNext(gif.get(), &ext) != GIF_OK) return false;
      }
    } else if (type == IMAGE_DESC_RECORD_TYPE) {
      if (DGifGetImageDesc(gif.get()) != GIF_OK) return false;
      // A file that declares no screen size takes the size of its first image as the canvas.
      if (frames.empty() && (width == 0 || height == 0)) {
        width = static_cast<uint64_t>(gif->Image.Width);
        height = static_cast<uint64_t>(gif->Image.Height);
      }
      // Zero must be refused before the budget test, which divides by frameBytes.
      if (width == 0 || height == 0 || width > kMaxTextureSide || height > kMaxTextureSide) return false;
      frameBytes = width * height * 4;
      // Stop reading as soon as the composed frames could not fit: the caller shows a still image.
      if (frames.size() + 1 > kAnimationBudgetBytes / frameBytes) {
        // The limit follows from the canvas size, not the frame's: at 1920x1080 a frame takes
        // 8,294,400 bytes, so 32 fit in the budget and the 33rd image ends up here.
        overBudget = true;
        // Count the remaining frames only for the warning line.
        size_t count = frames.size() + 1;
        if (SkipImageData(gif.get())) {
          GifRecordType t2 = UNDEFINED_RECORD_TYPE;
          while (DGifGetRecordType(gif.get(), &t2) == GIF_OK && t2 != TERMINATE_RECORD_TYPE) {
            if (t2 == IMAGE_DESC_RECORD_TYPE) {
              if (DGifGetImageDesc(gif.get()) != GIF_OK || !SkipImageData(gif.get())) break;
              ++count;
            } else if (t2 != EXTENSION_RECORD_TYPE || !SkipExtension(gif.get())) {
              break;
            }
          }
        }
        native_log::NativeFileLogger::Instance().Warning(
            "GIF", "Animated GIF exceeds %zu MB budget (%ux%u x %u frames); using static frame",
            static_cast<size_t>(256), static_cast<unsigned>(width), static_cast<unsigned>(height),
            static_cast<unsigned>(count));
        break;
      }
      RawFrame f;
      f.disposal = haveGcb ? gcb.DisposalMode : 0;
      f.transparent = haveGcb ? gcb.TransparentColor : -1;
      // A stored delay of 5 gives 50 ms, while 1 gives 10 ms, which is under the minimum and
      // becomes the default 100 ms.
      f.delayMs = GifDelayMs(haveGcb ? gcb.DelayTime : 0, haveGcb);
      if (!ReadFrame(gif.get(), f)) return false;
      frames.push_back(std::move(f));
      // A control block applies only to the image that follows it, so the next image must not
      // inherit it.
      haveGcb = false;
    }
  } while (type != TERMINATE_RECORD_TYPE);
  if (overBudget || frames.size() < 2) return false;

  // Compose every frame onto the canvas: any non-zero alpha is opaque, disposal 2 clears the
  // frame's rectangle, disposal 3 restores the canvas as it was before the frame.
  const size_t canvasW = static_cast<size_t>(width), canvasH = static_cast<size_t>(height);
  PixelBuffer canvas(static_cast<size_t>(frameBytes), 0);
  PixelBuffer previous;
  auto list = std::make_shared<FrameList>();
  list->reserve(frames.size());
  std::vector<uint32_t> delays;
  for (const RawFrame& f : frames) {
    // The copy has to be taken before the frame is drawn, or there would be nothing to go back to.
    if (f.disposal == 3) previous = canvas;
    // Parts of a frame beyond the right or bottom edge are clipped: a frame 20 wide at left 90 on
    // a canvas 100 wide draws its first 10 columns.
    for (int y = 0; y < f.height && static_cast<size_t>(f.top + y) < canvasH; ++y) {
      for (int x = 0; x < f.width && static_cast<size_t>(f.left + x) < canvasW; ++x) {
        const uint8_t* src = f.bgra.data() + (static_cast<size_t>(y) * f.width + x) * 4;
        if (src[3] == 0) continue;
        uint8_t* dst = canvas.data() + ((static_cast<size_t>(f.top + y)) * canvasW + (f.left + x)) * 4;
        dst[0] = src[0];
        dst[1] = src[1];
        dst[2] = src[2];
        dst[3] = 255;
      }
    }
    // The frame is stored before its disposal runs, as disposal only changes what the next frame
    // is drawn on.
    list->push_back(canvas);
    delays.push_back(f.delayMs);
    if (f.disposal == 2) {
      for (int y = 0; y < f.height && static_cast<size_t>(f.top + y) < canvasH; ++y) {
        for (int x = 0; x < f.width && static_cast<size_t>(f.left + x) < canvasW; ++x) {
          std::memset(canvas.data() + ((static_cast<size_t>(f.top + y)) * canvasW + (f.left + x)) * 4, 0, 4);
        }
      }
    } else if (f.disposal == 3 && !previous.empty()) {
      canvas = previous;
    }
  }
  out.path = path;
  out.frames = std::move(list);
  out.delays_ms = std::move(delays);
  out.width = static_cast<uint32_t>(width);
  out.height = static_cast<uint32_t>(height);
  return true;
}

bool DecodeStaticImageFile(const std::string& path, DecodedImage& out) {
  out = DecodedImage{};
  QImageReader reader(QString::fromUtf8(path.c_str()));
  const QSize size = reader.size();
  // An invalid size means the format could not report one without decoding, so the same limit is
  // tested again on the decoded image.
  if (size.isValid() && (static_cast<uint32_t>(size.width()) > kMaxTextureSide ||
                         static_cast<uint32_t>(size.height()) > kMaxTextureSide)) {
    return false;
  }
  // Room for one texture-limit image in 32 bits; the size check above refuses anything larger.
  reader.setAllocationLimit(static_cast<int>(uint64_t{kMaxTextureSide} * kMaxTextureSide * 4 / (1024 * 1024)));
  // The limit set above comes to 1024 MB (16384 x 16384 x 4 bytes). It is a static QImageReader
  // setting, so it holds for other readers in the process too.
  QImage image = reader.read();
  if (image.isNull()) return false;
  if (static_cast<uint32_t>(image.width()) > kMaxTextureSide ||
      static_cast<uint32_t>(image.height()) > kMaxTextureSide) {
    return false;
  }
  image = image.convertToFormat(QImage::Format_ARGB32);  // B, G, R, A in memory, straight alpha
  const uint64_t rowBytes = static_cast<uint64_t>(image.width()) * 4;
  out.pixels.resize(static_cast<size_t>(rowBytes * static_cast<uint64_t>(image.height())));
  for (int y = 0; y < image.height(); ++y) {
    // Copying by scan line packs the rows tightly, whatever stride the QImage uses.
    std::memcpy(out.pixels.data() + static_cast<size_t>(rowBytes) * y, image.constScanLine(y),
                static_cast<size_t>(rowBytes));
  }
  out.path = path;
  out.width = static_cast<uint32_t>(image.width());
  out.height = static_cast<uint32_t>(image.height());
  return true;
}

}  // namespace native_live_window
