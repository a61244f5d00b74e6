/*
 * Holds the editable copy behind the content settings dialog and decides whether it may be saved.
 * The public fields carry the pending choices while item_ keeps the content as it was; save()
 * checks an address and merges the choices into a copy, or sets error and returns nothing.
 */
#include "app/features/dialogs/content_settings_model.h"
#include "engine/log.h"

#include <QtCore/QUrl>

namespace quorvel {

// The public fields are declared before item_ and so are initialised first; they read the
// parameter before it is moved from. Declaring item_ ahead of them would make them read a
// moved-from item.
ContentSettingsModel::ContentSettingsModel(MediaItem item, DisplayMode displayMode)
    : selectedFitMode(item.fitMode),
      refreshInterval(item.refreshInterval),
      urlText(item.isWebpage() ? QString::fromStdString(item.path) : QString()),
      item_(std::move(item)),
      displayMode_(displayMode) {}

// A path of 61 characters becomes 3 dots plus its last 57, 60 in all; the end is kept because it
// holds the file name.
QString ContentSettingsModel::pathText() const {
  const QString path = QString::fromStdString(item_.path);
  if (path.size() <= 60) return path;
  return "..." + path.right(57);
}

void ContentSettingsModel::textEdited(const QString& text) {
  urlText = text;
  error.reset();
}

std::optional<std::string> localPathOfFileUrl(const QString& text) {
  const QUrl url(text, QUrl::StrictMode);
  if (!url.isValid() || !url.isLocalFile()) return std::nullopt;
  const QString path = url.toLocalFile();
  if (path.isEmpty() || path == "/") return std::nullopt;
  return path.toStdString();
}

std::optional<ContentSettingsResult> ContentSettingsModel::save() {
  if (isWebpage()) {
    const QString text = urlText.trimmed();
    if (text.isEmpty()) {
      error = Error::urlRequired;
      return std::nullopt;
    }
    // The prefix rule binds only items that are already web addresses; for a local page a plain
    // path passes through unchanged.
    if (item_.isUrl() && !text.startsWith("https://") && !text.startsWith("file://")) {
      error = Error::httpsOnly;
      return std::nullopt;
    }
    std::string path = text.toStdString();
    // A file address is not a web address: it becomes the local page it names, or is refused.
    if (text.startsWith("file://")) {
      const std::optional<std::string> local = localPathOfFileUrl(text);
      if (!local) {
        error = Error::httpsOnly;
        return std::nullopt;
      }
      path = *local;
    }
    MediaItem::Changes changes;
    changes.path = path;
    changes.refreshInterval = refreshInterval;
    return ContentSettingsResult{item_.copyWith(changes), false};
  }
  // Only the fit mode goes into the changes here, so the address and interval fields play no part
  // for videos and images.
  MediaItem::Changes changes;
  changes.fitMode = selectedFitMode;
  qv::Log::console(
      QString("Quorvel: ContentSettingsDialog._handleSave - returning fitMode=%1 (original was %2)")
          .arg(QString::fromStdString(enumName(selectedFitMode)), QString::fromStdString(enumName(item_.fitMode))));
  return ContentSettingsResult{item_.copyWith(changes), false};
}

}  // namespace quorvel
