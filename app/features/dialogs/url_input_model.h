// The decision of the URL input dialog on Load: a secure web address (the scheme added when the
// operator left it out) becomes a web page item with the chosen reload interval.
#pragma once

#include <QtCore/QString>
#include <variant>

#include "app/core/models/media_item.h"

namespace quorvel {

enum class UrlInputError { urlRequired, httpsOnly, invalidUrlFormat };

// The item to load, or why the text is refused (the dialog stays open and shows the error).
std::variant<MediaItem, UrlInputError> submitUrlInput(const QString& text, WebRefreshInterval refreshInterval);

}  // namespace quorvel
