// What a display box shows, decided apart from the widget that draws it: which state (missing
// file, empty, web page, image, video), where a picture lies in the box for each fit mode (also
// the display's share of a picture spanned over the whole canvas), which parts of the empty,
// missing-file and label-bar states fit the box's height, and the short texts of paths.
#pragma once

#include <QtCore/QRectF>
#include <QtCore/QSizeF>
#include <QtCore/QString>
#include <chrono>
#include <optional>
#include <string>

#include "app/core/models/content_kind.h"
#include "app/core/models/media_item.h"
#include "app/core/services/display_info.h"

namespace quorvel {

enum class BoxView { missing, empty, webpage, image, video };

// First match wins: a missing file, no item, a web page, an image, else a video; a video whose
// player is absent or not initialised looks like an empty box.
BoxView selectBoxView(bool isMissing, const std::optional<MediaItem>& item, bool playerInitialized);

// The ratio used for a picture: the given one, or 16/9 when it is not positive, not a number or
// infinite.
double usableAspectRatio(double ratio);

// Where a picture of aspect `aspect` is drawn for a fit mode inside `area` (stretch: the area;
// fill: covers it, centred; fit: contained, centred).
QRectF fittedRect(ContentFitMode fit, const QRectF& area, double aspect);

// The video's rectangle in box pixels when one video is laid over the whole extended canvas and
// the box shows the display's share `crop` (fractions). `canvasAspect` defaults to 16/9. Empty
// when the crop has no area.
QRectF spannedVideoRect(ContentFitMode fit, QSizeF box, const DisplayRect& crop, std::optional<double> canvasAspect,
                        double videoAspect);
// The whole canvas in box pixels for a spanned image (the picture is fitted into it). Empty when
// the crop has no area.
QRectF spannedCanvasRect(QSizeF box, const DisplayRect& crop);

// "https://" addresses: host and path (the host alone when the path is "/" or empty); anything
// else: the last segment after "/" and "\". Longer than 40 characters: the first 37 and "...".
QString urlDisplayText(const QString& path);
// The last segment of a path after splitting at "/" and then at "\" (empty for none).
QString lastPathSegment(const QString& path);

struct EmptyStateModel {
  bool showName = false;  // height > 80
  bool showPrimaryBadge = false;
  bool showDropToLoad = false;
  int iconSize = 20;
  int nameSize = 10;
  int badgeSize = 8;
  int dropSize = 8;
};
EmptyStateModel emptyStateModel(double height, bool isPrimary, bool isDragOver);

struct MissingStateModel {
  QString fileName;
  bool showFileNotFound = false;
  bool showFileName = false;
  bool showDropToReplace = false;
  bool showClickToSelect = false;
  int iconSize = 20;
  int fileNotFoundSize = 10;
  int fileNameSize = 8;
  int dropSize = 8;
  int clickSize = 7;
};
MissingStateModel missingStateModel(double height, const std::optional<std::string>& contentPath, bool isDragOver);

// The label bar shows the content kind's icon.
using LabelIcon = ContentIcon;
struct LabelBarModel {
  LabelIcon typeIcon = LabelIcon::none;
  bool showPrimaryBadge = false;
  bool showAudioButton = false;
  bool audioOn = false;
  int typeIconSize = 10;
  int nameSize = 8;
  int badgeSize = 6;
  int audioIconSize = 10;
};
LabelBarModel labelBarModel(double height, const std::optional<MediaItem>& item, bool isPrimary, bool playerInitialized,
                            bool audioEnabled);

// Where the label bar's parts lie in a box of `boxSize`: the bar along the bottom edge; from the
// leading edge the type icon, the display's name (at most `nameWidth` wide, less when the bar is
// short of room) and the primary badge (`badgeWidth` wide); the audio button at the trailing
// edge. A right-to-left layout mirrors it all, so the name starts at the right edge. A part
// that is not shown has an empty rectangle.
struct LabelBarGeometry {
  QRectF bar;
  QRectF icon;
  QRectF name;
  QRectF badge;
  QRectF audio;
};
LabelBarGeometry labelBarGeometry(QSizeF boxSize, const LabelBarModel& m, double nameWidth, double badgeWidth,
                                  bool rightToLeft);

// What the box hands its web page preview.
struct WebPreviewParams {
  std::optional<std::string> url;
  std::optional<std::string> filePath;
  int width = 0;
  int height = 0;
  std::optional<std::chrono::minutes> refreshInterval;
  std::string idPrefix;
  bool previewMode = true;
  std::optional<int64_t> clockOffsetMs;
  bool operator==(const WebPreviewParams&) const = default;
};
WebPreviewParams webPreviewParams(const DisplayInfo& display, const MediaItem& item,
                                  std::optional<int64_t> clockOffsetMs);

}  // namespace quorvel
