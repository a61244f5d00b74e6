// A picture for a preview (a still image, an animated one, an SVG) read off the GUI thread: its
// file may sit on a network share that stops answering, and the window must go on meanwhile.
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtGui/QImage>

#include <qcoro/qcorotask.h>

namespace quorvel {

struct PreviewPicture {
  // A still image, decoded on the file thread (null when the file cannot be read or decoded).
  QImage still;
  // The file's bytes for an animation or an SVG, which the GUI thread's movie or renderer reads.
  QByteArray data;
  bool animated = false;
};

// Reads `path` on a file thread (app/core/utils/file_threads.h): an SVG's bytes, an animation's
// bytes (without `animate`: its first frame as a still), or a still image decoded with its
// orientation applied.
QCoro::Task<PreviewPicture> loadPreviewPicture(QString path, bool svg, bool animate = true);

}  // namespace quorvel
