/*
 * Reads a picture on a file thread and hands back either the file's bytes or a decoded still
 * image, depending on the flags and on what the file holds.
 */
#include "app/features/canvas/preview_picture.h"

#include <QtCore/QFile>
#include <QtGui/QImageReader>

#include <functional>

#include "app/core/utils/file_threads.h"

namespace quorvel {

namespace {

QByteArray readWhole(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll();
}

PreviewPicture readPicture(const QString& path, bool svg, bool animate) {
  PreviewPicture out;
  if (svg) {
    out.data = readWhole(path);
    return out;
  }
  QImageReader reader(path);
  reader.setAutoTransform(true);
  // An image count of 0 (the format cannot tell) or 1 falls through to the still path.
  if (animate && reader.supportsAnimation() && reader.imageCount() > 1) {
    out.animated = true;
    out.data = readWhole(path);
    return out;
  }
  out.still = reader.read();
  return out;
}

}  // namespace

QCoro::Task<PreviewPicture> loadPreviewPicture(QString path, bool svg, bool animate) {
  // The flags are captured by value, so the work does not depend on the caller's frame.
  std::function<PreviewPicture(const QString&)> work = [svg, animate](const QString& p) {
    return readPicture(p, svg, animate);
  };
  PreviewPicture picture = co_await onFileThread(std::move(path), std::move(work));
  co_return picture;
}

}  // namespace quorvel
