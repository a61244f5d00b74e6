/*
 * Turns typed text into a web page item or the first error found, testing emptiness, then scheme,
 * then host.
 */
#include "app/features/dialogs/url_input_model.h"

#include <QtCore/QUrl>

namespace quorvel {

std::variant<MediaItem, UrlInputError> submitUrlInput(const QString& text, WebRefreshInterval refreshInterval) {
  QString address = text.trimmed();
  if (address.isEmpty()) return UrlInputError::urlRequired;
  if (address.contains("://")) {
    if (!address.startsWith("https://")) return UrlInputError::httpsOnly;
  } else {
    // Without a scheme, "intranet/page" would parse as a relative path and fail the host test.
    address = "https://" + address;
  }
  const QUrl url(address, QUrl::StrictMode);
  if (!url.isValid() || url.host().isEmpty()) return UrlInputError::invalidUrlFormat;
  return MediaItem::fromUrl(address.toStdString(), refreshInterval);
}

}  // namespace quorvel
