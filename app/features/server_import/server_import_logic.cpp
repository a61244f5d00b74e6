/*
 * Turns import choices and import results into plans, status messages and menu entries, with no
 * widgets or network calls of its own. planConnectImports decides what a new connection fetches.
 * The three note functions run once an import has ended: they collect phrases in a list, join
 * them, and let an empty list decide between no message and a general one. The remaining functions
 * prepare the notice about local HTML pages, the overwrite answers and the client menu. No state
 * is kept between calls, so the results depend on the arguments alone.
 */
#include "app/features/server_import/server_import_logic.h"

#include <QtCore/QStringList>
#include <algorithm>

#include "app/l10n/app_localizations.h"

namespace quorvel {

// Only the scenes flag is derived; the other three are copied. Choosing audio alone gives scenes
// and audio, so configuration() is true and the scenes are requested with it.
ConnectImports planConnectImports(const ServerImportChoices& choices) {
  ConnectImports plan;
  plan.canvas = choices.canvas();
  // The linkage keeps the scenes checked under content files and audio; asking for them here as
  // well keeps a connection from importing content into scenes it did not take.
  plan.scenes = choices.scenes() || choices.contentFiles() || choices.audio();
  plan.audio = choices.audio();
  plan.contentFiles = choices.contentFiles();
  return plan;
}

std::optional<ImportNote> configImportNote(const ServerConfigImportResult& result, const QString& serverName,
                                           const AppLocalizations& l10n) {
  // The two failures end the function first, so the imported and skipped flags are not read after
  // a timeout or an error. A timeout wins over an error text when both are set.
  if (result.noAnswer) return ImportNote{l10n.error_serverNoAnswerInTime(), StatusMessageType::error};
  if (result.error) return ImportNote{*result.error, StatusMessageType::error};
  QStringList imported;
  if (result.canvasImported) imported << l10n.status_importCanvas();
  if (result.scenesImported) imported << l10n.status_importScenes();
  if (result.audioImported) imported << l10n.status_importAudio();
  QStringList skipped;
  // A skipped part is listed only together with its reason; without one, the scenes or the audio
  // add nothing to the message and do not turn it into a warning.
  if (result.scenesSkipped && result.scenesSkipReason)
    skipped << l10n.status_importScenes() + ": " + *result.scenesSkipReason;
  if (result.audioSkipped && result.audioSkipReason)
    skipped << l10n.status_importAudioSkipped() + ": " + *result.audioSkipReason;
  // A skipped canvas is mentioned only when nothing was imported. With the scenes imported and the
  // canvas skipped, the message names the scenes alone and stays a success.
  if (result.canvasSkipped && imported.isEmpty())
    skipped << l10n.status_importCanvasSkipped() + ": " + result.canvasSkipReason.value_or(QString());
  if (imported.isEmpty() && skipped.isEmpty()) return std::nullopt;
  QStringList parts;
  // All imported parts share one phrase, while each skipped part follows as its own. Canvas and
  // scenes imported with audio skipped gives "canvas and scenes" in the first phrase, then "; "
  // and the audio reason, as a warning.
  if (!imported.isEmpty())
    parts << l10n.status_importedFromServer(imported.join(" " + l10n.status_and() + " "), serverName);
  parts << skipped;
  return ImportNote{parts.join("; "), skipped.isEmpty() ? StatusMessageType::success : StatusMessageType::warning};
}

std::optional<ImportNote> contentImportNote(const ContentImportResult* result, bool urlsImported,
                                            const AppLocalizations& l10n) {
  QStringList parts;
  // A null result means no download took place and counts as zero files, so a message can still
  // arise from imported URLs alone.
  const int downloaded = result ? result->filesDownloaded : 0;
  const int skipped = result ? result->filesSkipped : 0;
  const int failed = result ? result->filesFailed : 0;
  if (downloaded > 0) parts << l10n.status_filesDownloaded(downloaded);
  if (urlsImported) parts << l10n.status_urlsImported();
  if (skipped > 0) parts << l10n.status_skippedCount(skipped);
  if (failed > 0) parts << l10n.status_failedCount(failed);
  // Zero counts add no phrase, so an empty list means there was nothing to do. The test must come
  // before the join, or an empty message would be returned.
  if (parts.isEmpty()) return std::nullopt;
  return ImportNote{parts.join(l10n.label_listSeparator()),
                    failed > 0 ? StatusMessageType::warning : StatusMessageType::success};
}

// Unlike contentImportNote, this function has an answer for every outcome and leaves out skipped
// files. With 2 files downloaded and 1 failed it names both counts and is a warning.
ImportNote sceneImportNote(const ContentImportResult* result, bool urlsImported, const AppLocalizations& l10n) {
  QStringList parts;
  const int failed = result ? result->filesFailed : 0;
  if (result && result->filesDownloaded > 0) parts << l10n.status_filesDownloaded(result->filesDownloaded);
  if (urlsImported) parts << l10n.status_urlsImported();
  // A file that did not arrive left its display as it was: say so rather than call it imported.
  if (failed > 0) parts << l10n.status_failedCount(failed);
  // Reached when nothing was downloaded, failed or imported as a URL, including a null result or
  // one with skipped files only.
  if (parts.isEmpty()) return ImportNote{l10n.status_contentImported(), StatusMessageType::success};
  return ImportNote{parts.join(l10n.label_listSeparator()),
                    failed > 0 ? StatusMessageType::warning : StatusMessageType::success};
}

std::vector<QString> skippedLocalHtmlNames(const std::vector<ContentManifestEntry>& entries) {
  std::vector<QString> names;
  for (const ContentManifestEntry& e : entries) {
    const QString name = e.filename.isEmpty() ? e.serverPath : e.filename;
    // The linear search keeps the names in manifest order; a sorted set would lose it. Two entries
    // with the same file name but different server paths give one line.
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  return names;
}

std::map<QString, bool> overwriteDecisions(const std::vector<QString>& conflicts, bool overwrite) {
  std::map<QString, bool> decisions;
  // A name that occurs twice simply sets the same value again. No conflicts give an empty map.
  for (const QString& name : conflicts) decisions[name] = overwrite;
  return decisions;
}

MenuModel buildClientMenu(const ClientMenuActions& actions, const AppLocalizations& l10n) {
  // Text and action are taken by value and moved on, so each entry owns a copy of its callback and
  // the menu does not depend on `actions` staying alive.
  auto entry = [](std::string id, QString text, Glyph icon, std::function<void()> action) {
    MenuEntry e;
    e.id = std::move(id);
    e.text = std::move(text);
    e.icon = icon;
    e.action = std::move(action);
    return e;
  };
  return {entry("disconnect", l10n.toolbar_disconnect(), Glyph::link, actions.disconnect),
          MenuEntry::divider(),
          entry("importGlobalCanvas", l10n.toolbar_importGlobalCanvas(), Glyph::dashboard, actions.importCanvas),
          entry("importScenes", l10n.toolbar_importScenes(), Glyph::calendar, actions.importScenes),
          entry("importContent", l10n.toolbar_importContent(), Glyph::download, actions.importContent),
          entry("importAudio", l10n.toolbar_importAudio(), Glyph::speakerOn, actions.importAudio),
          entry("importAll", l10n.toolbar_importAll(), Glyph::download, actions.importAll)};
}

}  // namespace quorvel
