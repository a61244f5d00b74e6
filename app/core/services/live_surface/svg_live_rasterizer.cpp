#include "app/core/services/live_surface/svg_live_rasterizer.h"

#include <QtCore/QBuffer>
#include <QtCore/QCryptographicHash>
#include <QtCore/QFileInfo>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtSvg/QSvgRenderer>
#include <algorithm>
#include <cmath>
#include <map>
#include <stdexcept>

#include "app/core/utils/file_threads.h"
#include "engine/log.h"
#include "engine/paths.h"
#include "engine/whole_file.h"

namespace quorvel {
namespace {

// Renderings made in this process, by path and size; read and written on the GUI thread only.
std::map<std::string, std::string>& cache() {
  static std::map<std::string, std::string> c;
  return c;
}

// What the file thread made of an SVG: the rendering's path, or why it could not be made (neither
// when the SVG is not there or has no size).
struct Rendering {
  std::optional<std::string> png;
  std::string error;
};

}  // namespace

void SvgLiveRasterizer::clearCacheForTests() { cache().clear(); }

QString SvgLiveRasterizer::pngPath(const std::string& svgPath, int maxDimension) {
  const QByteArray hash =
      QCryptographicHash::hash(QByteArray::fromStdString(svgPath), QCryptographicHash::Sha256).toHex();
  return qv::paths::cacheDir() + "/svg/quorvel_svg_" + QString::fromLatin1(hash) + "_" + QString::number(maxDimension) +
         ".png";
}

std::pair<int, int> SvgLiveRasterizer::outputSize(double w, double h, int maxDimension) {
  const double scale = maxDimension / std::max(w, h);
  auto side = [&](double v) { return static_cast<int>(std::clamp<double>(std::round(v * scale), 1, 8192)); };
  return {side(w), side(h)};
}

std::optional<std::string> SvgLiveRasterizer::rasterize(const std::string& svgPath, int maxDimension) {
  if (maxDimension < 1) maxDimension = 1920;
  const QString svg = QString::fromStdString(svgPath);
  if (!QFileInfo::exists(svg)) return std::nullopt;
  QSvgRenderer renderer(svg);
  if (!renderer.isValid()) throw std::runtime_error("the SVG file cannot be parsed");
  const QSizeF natural = renderer.defaultSize();
  if (!(natural.width() > 0) || !(natural.height() > 0)) return std::nullopt;
  const auto [ow, oh] = outputSize(natural.width(), natural.height(), maxDimension);
  QImage image(ow, oh, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  {
    QPainter p(&image);
    const double scale = maxDimension / std::max(natural.width(), natural.height());
    p.scale(scale, scale);
    renderer.render(&p, QRectF(QPointF(0, 0), natural));
  }
  const QString out = pngPath(svgPath, maxDimension);
  qv::paths::ensureDir(QFileInfo(out).absolutePath());
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  if (!image.save(&buffer, "PNG")) return std::nullopt;
  if (auto failed = qv::writeWholeFile(out, png))
    throw std::runtime_error("cannot write " + out.toStdString() + ": " + failed->text);
  return out.toStdString();
}

QCoro::Task<std::string> SvgLiveRasterizer::resolveImagePath(MediaItem item, int maxDimension) {
  if (!item.isSvg()) co_return item.path;
  if (maxDimension < 1) maxDimension = 1920;
  const std::string key = item.path + "|" + std::to_string(maxDimension);
  std::string earlier;
  if (auto it = cache().find(key); it != cache().end()) earlier = it->second;
  // The SVG is read, drawn and its rendering written on a file thread: an SVG on a share that
  // stalls, a named pipe that nobody writes or a drawing that takes a minute holds that thread,
  // never the window or the live output's other cues. The rendering made before is used while its
  // file is still there.
  std::function<Rendering(const QString&)> work = [earlier, maxDimension](const QString& svg) {
    Rendering out;
    try {
      if (!earlier.empty() && QFileInfo::exists(QString::fromStdString(earlier)))
        out.png = earlier;
      else
        out.png = rasterize(svg.toStdString(), maxDimension);
    } catch (const std::exception& e) {
      out.error = e.what();
    }
    return out;
  };
  const Rendering rendering = co_await onFileThread(QString::fromStdString(item.path), std::move(work));
  if (rendering.png) {
    cache()[key] = *rendering.png;
    const std::string png = *rendering.png;
    co_return png;
  }
  if (!rendering.error.empty())
    qv::Log::console("SvgLiveRasterizer: failed to rasterize " + item.path + ": " + rendering.error);
  co_return item.path;
}

}  // namespace quorvel
