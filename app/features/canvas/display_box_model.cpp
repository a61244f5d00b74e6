/*
 * Pure functions that turn a box's state and size into what the widget draws and where. The widget
 * first picks a view, then asks for the models of the parts to show, and for the label bar passes
 * the model and its measured text widths on to the geometry. Picture rectangles may reach beyond
 * the box, and the painter's clip cuts them. Nothing is stored between calls, so equal arguments
 * give equal results.
 */
#include "app/features/canvas/display_box_model.h"

#include <QtCore/QUrl>
#include <algorithm>
#include <cmath>

namespace quorvel {

BoxView selectBoxView(bool isMissing, const std::optional<MediaItem>& item, bool playerInitialized) {
  if (isMissing) return BoxView::missing;
  if (!item) return BoxView::empty;
  switch (item->type) {
    case ContentType::webpage: return BoxView::webpage;
    case ContentType::image: return BoxView::image;
    case ContentType::video: break;
  }
  // Only a video gets here; the web page and the image have returned already, whatever the
  // player's state.
  return playerInitialized ? BoxView::video : BoxView::empty;
}

double usableAspectRatio(double ratio) {
  if (!std::isfinite(ratio) || ratio <= 0) return 16.0 / 9.0;
  return ratio;
}

// With an area of 100x100 and an aspect of 2, fill gives 200x100 starting at x = -50, and fit
// gives 100x50 starting at y = 25. An empty area is returned as it is, which also keeps its height
// out of the division below.
QRectF fittedRect(ContentFitMode fit, const QRectF& area, double aspect) {
  const double a = usableAspectRatio(aspect);
  if (fit == ContentFitMode::stretch || area.isEmpty()) return area;
  const double b = area.width() / area.height();
  double w = 0;
  double h = 0;
  const bool wider = a > b;
  // Fill covers the area (the wider side overflows); fit contains the picture (bars show).
  if ((fit == ContentFitMode::fill) == wider) {
    h = area.height();
    w = a * h;
  } else {
    w = area.width();
    h = w / a;
  }
  return QRectF(area.center().x() - w / 2, area.center().y() - h / 2, w, h);
}

namespace {
bool cropHasArea(const DisplayRect& crop) { return crop.right - crop.left > 0 && crop.bottom - crop.top > 0; }
}  // namespace

// Scales the canvas so that the crop exactly fills the box, then shifts it by the crop's origin.
// For a 200x100 box and a crop from 0.5 to 1 across and 0 to 1 down, the canvas is 400x100 and
// starts at x = -200.
QRectF spannedCanvasRect(QSizeF box, const DisplayRect& crop) {
  if (!cropHasArea(crop)) return {};
  const double cw = box.width() / (crop.right - crop.left);
  const double ch = box.height() / (crop.bottom - crop.top);
  return QRectF(-crop.left * cw, -crop.top * ch, cw, ch);
}

QRectF spannedVideoRect(ContentFitMode fit, QSizeF box, const DisplayRect& crop, std::optional<double> canvasAspect,
                        double videoAspect) {
  if (!cropHasArea(crop)) return {};
  const double cw = box.width() / (crop.right - crop.left);
  const double ch = box.height() / (crop.bottom - crop.top);
  const double canvasA = canvasAspect ? *canvasAspect : 16.0 / 9.0;
  const double a = usableAspectRatio(videoAspect);
  // Stretch keeps these values, the full canvas. In the other modes one side is recomputed from
  // the video's aspect: on a 400x100 canvas of aspect 4, a 16:9 video in fill mode becomes
  // 400x225, is centred at y = -62.5 and then shifted by the crop.
  double w = cw;
  double h = ch;
  if (fit == ContentFitMode::fill) {
    if (canvasA < a) {
      h = ch;
      w = a * ch;
    } else {
      w = cw;
      h = cw / a;
    }
  } else if (fit == ContentFitMode::fit) {
    if (canvasA < a) {
      w = cw;
      h = cw / a;
    } else {
      h = ch;
      w = a * ch;
    }
  }
  return QRectF((cw - w) / 2 - crop.left * cw, (ch - h) / 2 - crop.top * ch, w, h);
}

// Splitting at both separators handles paths of either style, also mixed ones. A path that ends in
// a separator gives an empty string.
QString lastPathSegment(const QString& path) { return path.split('/').last().split('\\').last(); }

QString urlDisplayText(const QString& path) {
  QString text;
  if (path.startsWith("https://")) {
    const QUrl url(path, QUrl::StrictMode);
    if (url.isValid()) {
      // A path of one character is the bare "/", which is left out. Query and fragment are not
      // part of path() and so do not appear.
      const QString p = url.path(QUrl::FullyEncoded);
      text = p.size() > 1 ? url.host() + p : url.host();
    } else {
      text = path;
    }
  } else {
    text = lastPathSegment(path);
  }
  // The result never exceeds 40 characters: 41 are cut to 37 plus three dots, while exactly 40
  // stay whole.
  if (text.size() > 40) text = text.left(37) + "...";
  return text;
}

// The limits are strict: at height 100 the icon is 20 and a primary display has no badge, at 101
// they are 32 and shown.
EmptyStateModel emptyStateModel(double height, bool isPrimary, bool isDragOver) {
  EmptyStateModel m;
  m.showName = height > 80;
  m.showPrimaryBadge = isPrimary && height > 100;
  m.showDropToLoad = isDragOver && height > 60;
  m.iconSize = height > 100 ? 32 : 20;
  m.nameSize = height > 120 ? 12 : 10;
  m.badgeSize = height > 120 ? 10 : 8;
  m.dropSize = height > 100 ? 10 : 8;
  return m;
}

MissingStateModel missingStateModel(double height, const std::optional<std::string>& contentPath, bool isDragOver) {
  MissingStateModel m;
  m.fileName = contentPath ? lastPathSegment(QString::fromStdString(*contentPath)) : QString();
  m.showFileNotFound = height > 60;
  m.showFileName = height > 100 && !m.fileName.isEmpty();
  m.showDropToReplace = isDragOver && height > 60;
  // The click hint gives way to the drop hint, so the two lines never appear together.
  m.showClickToSelect = !m.showDropToReplace && height > 80;
  m.iconSize = height > 100 ? 32 : 20;
  m.fileNotFoundSize = height > 120 ? 12 : 10;
  m.fileNameSize = height > 120 ? 10 : 8;
  m.dropSize = height > 100 ? 10 : 8;
  m.clickSize = height > 100 ? 9 : 7;
  return m;
}

LabelBarModel labelBarModel(double height, const std::optional<MediaItem>& item, bool isPrimary, bool playerInitialized,
                            bool audioEnabled) {
  LabelBarModel m;
  if (item && height > 80) m.typeIcon = contentKind(item->type).icon;
  m.showPrimaryBadge = isPrimary;
  m.showAudioButton = item && item->isVideo() && playerInitialized && height > 60;
  m.audioOn = audioEnabled;
  m.typeIconSize = height > 100 ? 12 : 10;
  m.nameSize = height > 100 ? 10 : 8;
  m.badgeSize = height > 100 ? 8 : 6;
  m.audioIconSize = height > 100 ? 14 : 10;
  return m;
}

// In a 200x120 box with icon 12, audio icon 14, badge 30 and a name of 150, the icon starts at 6,
// the name at 22 and the audio button at 172. The name is cut to 112 and ends at 134, and the
// badge runs from 138 to 168.
LabelBarGeometry labelBarGeometry(QSizeF boxSize, const LabelBarModel& m, double nameWidth, double badgeWidth,
                                  bool rightToLeft) {
  LabelBarGeometry g;
  const double h = boxSize.height() > 100 ? 28 : 20;
  g.bar = QRectF(0, boxSize.height() - h, boxSize.width(), h);
  const double middle = g.bar.center().y();
  // Laid out left to right first, then mirrored.
  double x = g.bar.left() + 6;
  if (m.typeIcon != LabelIcon::none) {
    g.icon = QRectF(x, middle - m.typeIconSize / 2.0, m.typeIconSize, m.typeIconSize);
    x += m.typeIconSize + 4;
  }
  if (m.showAudioButton) {
    const double d = m.audioIconSize + 8;
    g.audio = QRectF(g.bar.right() - d - 6, middle - d / 2, d, d);
  }
  const double badgeRoom = m.showPrimaryBadge ? badgeWidth + 4 : 0;
  // The badge's room is taken off before the name is sized, so a long name shrinks instead of
  // pushing the badge under the audio button.
  const double end = (g.audio.isEmpty() ? g.bar.right() - 6 : g.audio.left() - 4) - badgeRoom;
  const double room = std::max(0.0, end - x);
  g.name = QRectF(x, g.bar.top(), std::min(std::max(0.0, nameWidth), room), h);
  if (m.showPrimaryBadge)
    g.badge = QRectF(g.name.right() + 4, middle - (m.badgeSize + 4) / 2.0, badgeWidth, m.badgeSize + 4);
  if (rightToLeft) {
    // Reflects a rectangle about the bar's centre: in a bar 200 wide, an icon from 6 to 18 moves
    // to 182 to 194. Parts that are not shown stay null, as moving them would give them a
    // position.
    const auto mirror = [&](QRectF& r) {
      if (!r.isNull()) r.moveLeft(g.bar.left() + g.bar.right() - r.right());
    };
    for (QRectF* r : {&g.icon, &g.name, &g.badge, &g.audio}) mirror(*r);
  }
  return g;
}

// Exactly one of url and filePath is set, depending on the item.
WebPreviewParams webPreviewParams(const DisplayInfo& display, const MediaItem& item,
                                  std::optional<int64_t> clockOffsetMs) {
  WebPreviewParams p;
  if (item.isUrl())
    p.url = item.path;
  else
    p.filePath = item.path;
  p.width = display.width();
  p.height = display.height();
  p.refreshInterval = webRefreshDuration(item.refreshInterval);
  p.idPrefix = "display_" + display.id;
  p.previewMode = true;
  p.clockOffsetMs = clockOffsetMs;
  return p;
}

}  // namespace quorvel
