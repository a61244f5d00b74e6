// The decisions of the content settings dialog (one display's content: the fit mode of a video or
// image, the address and automatic reload of a web page), apart from its widgets. It edits a copy
// and answers what the operator chose; it changes nothing itself.
#pragma once

#include <QtCore/QString>
#include <optional>

#include "app/core/models/media_item.h"

namespace quorvel {

// Save (an edited copy, clear false) or Clear (no item, clear true).
struct ContentSettingsResult {
  std::optional<MediaItem> item;
  bool clear = false;
};

class ContentSettingsModel {
 public:
  enum class Error { urlRequired, httpsOnly };

  ContentSettingsModel(MediaItem item, DisplayMode displayMode);

  const MediaItem& item() const { return item_; }
  bool isWebpage() const { return item_.isWebpage(); }
  // The caption under the address field: "Local HTML file" for a local page, else the HTTPS rule.
  bool showsLocalFileCaption() const { return !item_.isUrl(); }
  // The sizing caption: applied to the entire canvas in spanned mode, else to each display.
  bool sizingAppliesToCanvas() const { return displayMode_ == DisplayMode::spanned; }
  // The path as shown: whole up to 60 characters, else "..." and its last 57.
  QString pathText() const;

  ContentFitMode selectedFitMode = ContentFitMode::fill;
  WebRefreshInterval refreshInterval = WebRefreshInterval::never;
  QString urlText;
  std::optional<Error> error;

  // Any typing clears a shown error.
  void textEdited(const QString& text);
  // Save: the edited copy, or none (and `error` set) when the address is refused.
  std::optional<ContentSettingsResult> save();
  static ContentSettingsResult clearResult() { return {std::nullopt, true}; }

 private:
  MediaItem item_;
  DisplayMode displayMode_;
};

// A "file://" address as the local path it names; none when it names no local file.
std::optional<std::string> localPathOfFileUrl(const QString& text);

}  // namespace quorvel
