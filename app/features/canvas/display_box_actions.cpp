/*
 * Turns taps, drops and menu choices on one display box into calls of the callbacks held in in_.
 * Loading runs as a chain of coroutines: a dialog or a dropped path yields a MediaItem, which goes
 * to loadContent and from there to the main screen. The settings path ends in the clear or the
 * update callback instead. start runs a task that has no awaiting caller and keeps its exceptions
 * from spreading. Because the box can go during a wait, the steps that open a dialog hold their
 * own copy of alive_ and test it on resuming.
 */
#include "app/features/canvas/display_box_actions.h"

#include "app/core/models/content_kind.h"
#include "app/features/dialogs/canvas_dialog_port.h"
#include "app/l10n/app_localizations.h"
#include "engine/log.h"

namespace quorvel {

namespace {

QStringList toQStringList(const std::vector<std::string>& v) {
  QStringList out;
  for (const auto& s : v) out << QString::fromStdString(s);
  return out;
}

// The task is taken by value, so it lives in this coroutine's frame until it has finished.
// Exceptions derived from std::exception end here as a log line.
QCoro::Task<void> swallowing(QCoro::Task<void> task) {
  try {
    co_await std::move(task);
  } catch (const std::exception& e) {
    qv::Log::console(std::string("Quorvel: display box action failed: ") + e.what());
  }
}

}  // namespace

// Only a reference is kept, so the dialog port has to outlive this object.
DisplayBoxActions::DisplayBoxActions(CanvasDialogPort& dialogs) : dialogs_(dialogs) {}

// Suspended actions own copies of the shared_ptr, so the flag stays readable after this object is
// gone and tells them to stop.
DisplayBoxActions::~DisplayBoxActions() { *alive_ = false; }

void DisplayBoxActions::start(QCoro::Task<void>&& task) {
  // A task that nobody awaits runs on to its end; its failures stay inside it.
  auto running = swallowing(std::move(task));
}

// The callback runs before hasContent() is read, so inputs it replaces synchronously already
// decide which dialog opens. A missing file counts as no content and leads to the type picker.
QCoro::Task<void> DisplayBoxActions::handleTap() {
  if (in_.callbacks.onDisplayTap) in_.callbacks.onDisplayTap(in_.display.id);
  if (hasContent()) {
    co_await showSettingsDialog();
  } else {
    co_await showContentTypePicker();
  }
}

// Builds the menu from the current inputs. With neither content nor an import handler it has 3
// entries; the import adds a divider and 1 entry, content adds a divider and 4, so the full menu
// has 10 items, dividers included.
MenuModel DisplayBoxActions::contextMenu(const AppLocalizations& l10n) {
  MenuModel m;
  auto entry = [this](std::string id, QString text, Glyph icon, MenuTone tone, std::function<QCoro::Task<void>()> fn) {
    MenuEntry e;
    e.id = std::move(id);
    e.text = std::move(text);
    e.icon = icon;
    e.tone = tone;
    std::weak_ptr<bool> alive = alive_;
    e.action = [this, alive, fn = std::move(fn)] {
      if (alive.expired()) return;
      start(fn());
    };
    return e;
  };
  m.push_back(entry("loadVideoImage", l10n.display_loadVideoImage(), Glyph::folder, MenuTone::normal,
                    [this] { return openFilePicker(); }));
  m.push_back(entry("loadHtmlFile", l10n.display_loadHtmlFile(), Glyph::code, MenuTone::normal,
                    [this] { return openHtmlFilePicker(); }));
  m.push_back(entry("loadWebPageUrl", l10n.display_loadWebPageUrl(), Glyph::link, MenuTone::normal,
                    [this] { return showUrlInputDialog(); }));
  if (in_.onImportFromServer) {
    m.push_back(MenuEntry::divider());
    MenuEntry e;
    e.id = "importContentFromServer";
    e.text = l10n.display_importContentFromServer();
    e.icon = Glyph::download;
    e.action = in_.onImportFromServer;
    m.push_back(std::move(e));
  }
  if (hasContent()) {
    m.push_back(MenuEntry::divider());
    m.push_back(entry("contentSettings", l10n.display_contentSettings(), Glyph::settings, MenuTone::normal,
                      [this] { return showSettingsDialog(); }));
    const std::string id = in_.display.id;
    auto plain = [](std::string id, QString text, Glyph icon, std::function<void()> fn) {
      MenuEntry e;
      e.id = std::move(id);
      e.text = std::move(text);
      e.icon = icon;
      e.tone = MenuTone::destructive;
      e.action = std::move(fn);
      return e;
    };
    // The callbacks and the id are copied into the entries, so a menu that is already open keeps
    // acting on the display it was built for, even when setInputs replaces in_ meanwhile.
    auto callbacks = in_.callbacks;
    m.push_back(plain("clearThisContent", l10n.display_clearThisContent(), Glyph::clear, [callbacks, id] {
      if (callbacks.onClearContent) callbacks.onClearContent(id);
    }));
    m.push_back(plain("clearAllContent", l10n.display_clearAllContent(), Glyph::trash, [callbacks] {
      if (callbacks.onClearAll) callbacks.onClearAll();
    }));
    m.push_back(plain("resetAllScenesAndContent", l10n.display_resetAllScenesAndContent(), Glyph::restart, [callbacks] {
      if (callbacks.onResetAll) callbacks.onResetAll();
    }));
  }
  return m;
}

QCoro::Task<void> DisplayBoxActions::showContentTypePicker() {
  // The local copy lives in the coroutine frame. After the wait it must be tested before any
  // member is touched, since this object may have been destroyed.
  std::shared_ptr<bool> alive = alive_;
  std::optional<QString> answer = co_await dialogs_.showContentTypePicker();
  if (!*alive || !answer) co_return;
  if (*answer == kPickVideoImage) {
    co_await openFilePicker();
  } else if (*answer == kPickHtml) {
    co_await openHtmlFilePicker();
  } else if (*answer == kPickUrl) {
    co_await showUrlInputDialog();
  }
}

QCoro::Task<void> DisplayBoxActions::openFilePicker() {
  std::shared_ptr<bool> alive = alive_;
  const QStringList extensions = toQStringList(MediaItem::allSupportedExtensions());
  std::optional<QString> path = co_await dialogs_.pickFile(extensions);
  if (!*alive || !path || path->isEmpty()) co_return;
  MediaItem item = MediaItem::fromPath(path->toStdString());
  co_await loadContent(std::move(item));
}

// Differs from openFilePicker in the extensions offered and in building the item as a web page
// outright instead of deriving its type from the path.
QCoro::Task<void> DisplayBoxActions::openHtmlFilePicker() {
  std::shared_ptr<bool> alive = alive_;
  const QStringList extensions = toQStringList(contentExtensionsWithoutDots(ContentType::webpage));
  std::optional<QString> path = co_await dialogs_.pickFile(extensions);
  if (!*alive || !path || path->isEmpty()) co_return;
  MediaItem item = MediaItem::webpage(path->toStdString());
  co_await loadContent(std::move(item));
}

QCoro::Task<void> DisplayBoxActions::showUrlInputDialog() {
  std::shared_ptr<bool> alive = alive_;
  std::optional<MediaItem> item = co_await dialogs_.showUrlInput();
  if (!*alive || !item) co_return;
  co_await loadContent(std::move(*item));
}

QCoro::Task<void> DisplayBoxActions::showSettingsDialog() {
  if (!in_.contentItem) co_return;
  std::shared_ptr<bool> alive = alive_;
  // The item and the name are copied because setInputs can replace in_ while the dialog is open.
  const MediaItem item = *in_.contentItem;
  const QString name = QString::fromStdString(in_.display.name);
  std::optional<ContentSettingsResult> result = co_await dialogs_.showContentSettings(item, in_.displayMode, name);
  if (!*alive || !result) co_return;
  const std::string id = in_.display.id;
  // A request to clear wins over an edited item; a result with neither changes nothing.
  if (result->clear) {
    if (in_.callbacks.onClearContent) in_.callbacks.onClearContent(id);
  } else if (result->item) {
    if (in_.callbacks.onUpdateSettings) in_.callbacks.onUpdateSettings(id, *result->item);
  }
}

QCoro::Task<void> DisplayBoxActions::loadContent(MediaItem item) {
  if (!*alive_ || !in_.callbacks.onLoadContent) co_return;
  // The handler is copied into this frame, so replacing in_ during a long load cannot destroy the
  // function object whose coroutine is still running.
  auto load = in_.callbacks.onLoadContent;
  const std::string id = in_.display.id;
  try {
    co_await load(id, std::move(item));
  } catch (const std::exception&) {
    // The main screen has logged the failure and shown its status message.
  }
}

QCoro::Task<void> DisplayBoxActions::handleDrop(QStringList paths) {
  if (paths.isEmpty()) co_return;
  const std::string path = paths.first().toStdString();
  // Only the first path is looked at: an unsupported first file ends the drop even when a
  // supported one follows it.
  if (!MediaItem::isSupportedFile(path)) co_return;
  MediaItem item(MediaItem::typeFromExtension(path), path, ContentFitMode::fill, WebRefreshInterval::never);
  co_await loadContent(std::move(item));
}

}  // namespace quorvel
