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

#include "engine/log.h"
#include "engine/paths.h"
#include "engine/whole_file.h"

namespace quorvel {
namespace {

std::map<std::string, std::string>& cache() {
  static std::map<std::string, std::string> c;
  return c;
}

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
  const std::string key = svgPath + "|" + std::to_string(maxDimension);
  if (auto it = cache().find(key); it != cache().end() && QFileInfo::exists(QString::fromStdString(it->second)))
    return it->second;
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
  cache()[key] = out.toStdString();
  return out.toStdString();
}

QCoro::Task<std::string> SvgLiveRasterizer::resolveImagePath(MediaItem item, int maxDimension) {
  if (!item.isSvg()) co_return item.path;
  try {
    if (auto png = rasterize(item.path, maxDimension)) co_return *png;
  } catch (const std::exception& e) {
    qv::Log::console("SvgLiveRasterizer: failed to rasterize " + item.path + ": " + e.what());
  }
  co_return item.path;
}

}  // namespace quorvel
