// The kinds of content a display shows (video, image, web page), described once: the files and
// addresses recognised as each, the icon and the catalogue texts the interface shows for it, and
// the line logged when one fails to load. Models, canvas, dialogs, the editor and the live output
// read this table and MediaItem's isVideo()/isImage()/isWebpage() instead of keeping lists of
// their own. What else a new kind needs (the live output channel, the host's output windows) is
// in docs/content-kinds.md.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/models/model_enums.h"
#include "app/core/models/model_labels.h"

namespace quorvel {

// The line icon that stands for a kind (none: no icon); the interface draws it with its own
// glyphs (app/core/widgets/glyphs.h, contentGlyph).
enum class ContentIcon { none, globe, picture, camera };

struct ContentKind {
  ContentType type;
  // The kind's name in diagnostic texts ("Video").
  std::string_view displayName;
  // File extensions, lower case with their dot, in the order the file picker lists them.
  std::span<const std::string_view> extensions;
  // Address schemes, lower case; a text that begins with one, in any letter case, is an address
  // of this kind.
  std::span<const std::string_view> schemes;
  ContentIcon icon;
  // The catalogue's name of the kind, and its status text when loading one fails.
  QString (ModelLabelTexts::*label)() const;
  QString (ContentFailureTexts::*loadFailedText)(const QString& error) const;
  // The sync log line when loading one fails.
  std::string_view loadFailedLog;
};

// Every kind, in ContentType order.
std::span<const ContentKind> contentKinds();
const ContentKind& contentKind(ContentType type);

// The kind one of whose extensions ends the path, letter case ignored; none for any other file.
std::optional<ContentType> contentTypeOfExtension(std::string_view path);
// The kind one of whose schemes begins the text, letter case ignored; none for anything else.
std::optional<ContentType> contentTypeOfScheme(std::string_view text);
// The extensions of one kind, or of every kind in ContentType order, without their dots (the
// file picker's filter).
std::vector<std::string> contentExtensionsWithoutDots(ContentType type);
std::vector<std::string> contentExtensionsWithoutDots();

}  // namespace quorvel
