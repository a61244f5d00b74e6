// A display box's actions with scripted dialogs: what a tap opens, the context menu's entries,
// the pickers and dialogs ending in the main screen's handlers, drops, and a box removed while
// a dialog is open.
#include "app/features/canvas/display_box_actions.h"

#include <gtest/gtest.h>

#include <deque>

#include "app/features/dialogs/canvas_dialog_port.h"
#include "app/l10n/app_localizations.h"
#include "app/l10n/app_localizations_delegate.h"
#include "app/l10n/l10n_locale.h"
#include "support/qv_test.h"

using namespace quorvel;

namespace {

// Answers each dialog from a queue; an answer can be held back until the test releases it.
class ScriptedDialogs : public CanvasDialogPort {
 public:
  // Each dialog is logged before it may be held back, so a test sees a dialog here while that
  // dialog is still open.
  std::vector<std::string> opened;
  std::vector<QStringList> pickerFilters;
  // The four queues are answered front to back, one entry per dialog. An empty queue answers
  // nullopt, the same as an explicit nullopt entry, so a test fills only the queues whose answers
  // matter.
  std::deque<std::optional<QString>> files;
  std::deque<std::optional<QString>> types;
  std::deque<std::optional<MediaItem>> urls;
  std::deque<std::optional<ContentSettingsResult>> settings;
  std::optional<std::tuple<MediaItem, DisplayMode, QString>> settingsAsked;
  // Holds back one dialog only: the gate clears it on suspending, so later dialogs answer at once
  // again.
  bool holdNext = false;
  // Empty until a dialog has been held. It must be called once per held dialog, because resuming
  // the same coroutine handle again is undefined.
  std::function<void()> release;

  QCoro::Task<std::optional<QString>> pickFile(QStringList extensions) override {
    opened.push_back("file");
    pickerFilters.push_back(extensions);
    // The wait comes before the pop, so a held dialog takes its answer from the queue only when it
    // is released.
    co_await hold();
    co_return pop(files);
  }
  QCoro::Task<std::optional<QString>> showContentTypePicker() override {
    opened.push_back("type");
    co_await hold();
    co_return pop(types);
  }
  QCoro::Task<std::optional<MediaItem>> showUrlInput() override {
    opened.push_back("url");
    co_await hold();
    co_return pop(urls);
  }
  QCoro::Task<std::optional<ContentSettingsResult>> showContentSettings(MediaItem item, DisplayMode mode,
                                                                        QString name) override {
    opened.push_back("settings");
    settingsAsked = std::make_tuple(item, mode, name);
    co_await hold();
    co_return pop(settings);
  }

 private:
  // For the optional types used here, T{} is nullopt.
  template <typename T>
  static T pop(std::deque<T>& q) {
    if (q.empty()) return T{};
    T v = q.front();
    q.pop_front();
    return v;
  }
  // Awaitable behind every dialog. Without holdNext it is ready at once and the dialog runs
  // through without suspending; with it, the dialog's coroutine stops here and its handle is kept
  // in `release`.
  struct Gate {
    ScriptedDialogs* d;
    bool await_ready() const { return !d->holdNext; }
    void await_suspend(std::coroutine_handle<> h) {
      d->holdNext = false;
      // The resumed coroutine runs inside the call to `release`, on the caller's stack.
      d->release = [h] { h.resume(); };
    }
    void await_resume() {}
  };
  Gate hold() { return Gate{this}; }
};

class BoxActionsTest : public ::testing::Test {
 protected:
  // The catalogue is English because the menu test compares entry texts. Each test starts with an
  // empty box: no item, nothing missing, no import.
  void SetUp() override {
    catalogue = lookupAppLocalizations(L10nLocale::parse("en"));
    actions = std::make_unique<DisplayBoxActions>(dialogs);
    setInputs(std::nullopt, false);
  }
  // Replaces all inputs of the existing box, while `calls`, `loaded` and the dialog log carry on.
  // A test that calls it midway therefore compares with the last entry or with the whole history.
  void setInputs(std::optional<MediaItem> item, bool missing, bool withImport = false) {
    DisplayBoxActions::Inputs in;
    in.display.id = "d2";
    in.display.name = "Display 2";
    in.contentItem = std::move(item);
    in.isMissing = missing;
    in.displayMode = DisplayMode::mirrored;
    in.callbacks.onDisplayTap = [this](const std::string& id) { calls.push_back("tap " + id); };
    // This coroutine lambda reaches `this` through its closure and takes `id` by reference. It has
    // no suspension point, so both are used only while the call itself is running.
    in.callbacks.onLoadContent = [this](const std::string& id, MediaItem item) -> QCoro::Task<void> {
      calls.push_back("load " + id + " " + enumName(item.type) + " " + item.path);
      loaded.push_back(item);
      // Thrown after both records are made, so a failed load still counts in `loaded`.
      if (failLoads) throw std::runtime_error("cannot load");
      co_return;
    };
    in.callbacks.onUpdateSettings = [this](const std::string& id, const MediaItem& item) {
      calls.push_back("update " + id + " " + enumName(item.fitMode));
    };
    in.callbacks.onClearContent = [this](const std::string& id) { calls.push_back("clear " + id); };
    in.callbacks.onClearAll = [this] { calls.push_back("clearAll"); };
    in.callbacks.onResetAll = [this] { calls.push_back("resetAll"); };
    // Left empty otherwise, which is how the menu test gets a box without the import entry.
    if (withImport) in.onImportFromServer = [this] { calls.push_back("import"); };
    actions->setInputs(std::move(in));
  }
  void run(QCoro::Task<void>&& t) { qvtest::runTask(std::move(t)); }

  // Declared before `actions`, which is built on it, so it is destroyed after `actions`.
  ScriptedDialogs dialogs;
  std::unique_ptr<AppLocalizations> catalogue;
  std::unique_ptr<DisplayBoxActions> actions;
  std::vector<std::string> calls;
  std::vector<MediaItem> loaded;
  bool failLoads = false;
};

}  // namespace

TEST_F(BoxActionsTest, ATapOpensTheTypePickerUnlessTheBoxHasContent) {
  run(actions->handleTap());
  EXPECT_EQ(dialogs.opened, (std::vector<std::string>{"type"}));
  EXPECT_EQ(calls, (std::vector<std::string>{"tap d2"}));

  // An item whose file is missing counts as no content for a tap.
  setInputs(MediaItem::video("/v/a.mp4"), true);
  run(actions->handleTap());
  EXPECT_EQ(dialogs.opened.back(), "type") << "a missing file opens the picker too";

  setInputs(MediaItem::video("/v/a.mp4"), false);
  run(actions->handleTap());
  EXPECT_EQ(dialogs.opened.back(), "settings");
  ASSERT_TRUE(dialogs.settingsAsked);
  EXPECT_EQ(std::get<1>(*dialogs.settingsAsked), DisplayMode::mirrored);
  EXPECT_EQ(std::get<2>(*dialogs.settingsAsked), "Display 2");
}

TEST_F(BoxActionsTest, TypePickerAnswersLeadToTheirPickers) {
  // Five picks in order: the first two each take a file, the third takes the URL, and "other" and
  // nullopt lead nowhere. That makes five "type" entries plus three follow-ups in `opened`.
  dialogs.types = {QString(kPickHtml), QString(kPickVideoImage), QString(kPickUrl), QString("other"), std::nullopt};
  dialogs.files = {QString("/p/page.htm"), QString("/p/clip.MOV")};
  dialogs.urls = {MediaItem::fromUrl("https://example.org", WebRefreshInterval::oneHour)};
  for (int i = 0; i < 5; ++i) run(actions->showContentTypePicker());
  EXPECT_EQ(dialogs.opened, (std::vector<std::string>{"type", "file", "type", "file", "type", "url", "type", "type"}));
  EXPECT_EQ(dialogs.pickerFilters[0], (QStringList{"html", "htm"}));
  // The video and image choice offers web page extensions too, as its last entry shows.
  EXPECT_EQ(dialogs.pickerFilters[1].size(), 19);
  EXPECT_EQ(dialogs.pickerFilters[1].first(), "mp4");
  EXPECT_EQ(dialogs.pickerFilters[1].last(), "htm");
  ASSERT_EQ(loaded.size(), 3u);
  EXPECT_EQ(loaded[0].type, ContentType::webpage);
  EXPECT_EQ(loaded[1].type, ContentType::video);
  EXPECT_EQ(loaded[1].fitMode, ContentFitMode::fill);
  EXPECT_EQ(loaded[2].refreshInterval, WebRefreshInterval::oneHour);
}

TEST_F(BoxActionsTest, ContextMenuEntriesFollowContentAndServer) {
  EXPECT_EQ(menuIds(actions->contextMenu(*catalogue)),
            (std::vector<std::string>{"loadVideoImage", "loadHtmlFile", "loadWebPageUrl"}));
  setInputs(MediaItem::video("/v/a.mp4"), false, true);
  const MenuModel menu = actions->contextMenu(*catalogue);
  EXPECT_EQ(menuIds(menu), (std::vector<std::string>{
                               "loadVideoImage", "loadHtmlFile", "loadWebPageUrl", "-", "importContentFromServer", "-",
                               "contentSettings", "clearThisContent", "clearAllContent", "resetAllScenesAndContent"}));
  EXPECT_EQ(findMenuEntry(menu, "loadVideoImage")->text, "Load Video/Image...");
  EXPECT_EQ(findMenuEntry(menu, "resetAllScenesAndContent")->text, "Reset All Scenes & Content");
  EXPECT_EQ(findMenuEntry(menu, "clearThisContent")->tone, MenuTone::destructive);
  EXPECT_EQ(findMenuEntry(menu, "contentSettings")->tone, MenuTone::normal);
  // These four entries end directly in a callback, so they can be run without scripting a dialog.
  for (const char* id : {"importContentFromServer", "clearThisContent", "clearAllContent", "resetAllScenesAndContent"})
    findMenuEntry(menu, id)->action();
  EXPECT_EQ(calls, (std::vector<std::string>{"import", "clear d2", "clearAll", "resetAll"}));
  setInputs(MediaItem::video("/v/a.mp4"), true, false);
  EXPECT_EQ(menuIds(actions->contextMenu(*catalogue)).size(), 3u) << "a missing file has no content entries";
}

TEST_F(BoxActionsTest, SettingsAnswersCallClearOrUpdate) {
  setInputs(MediaItem::video("/v/a.mp4"), false);
  MediaItem changed = MediaItem::video("/v/a.mp4");
  changed.fitMode = ContentFitMode::stretch;
  // One answer per run: the clear result gives "clear d2", the changed item gives "update d2
  // stretch", and nullopt calls nothing.
  dialogs.settings = {ContentSettingsModel::clearResult(), ContentSettingsResult{changed, false}, std::nullopt};
  for (int i = 0; i < 3; ++i) run(actions->showSettingsDialog());
  EXPECT_EQ(calls, (std::vector<std::string>{"clear d2", "update d2 stretch"}));
}

TEST_F(BoxActionsTest, DropsLoadTheFirstSupportedFileOnly) {
  // Three supported files in one drop give one load, that of the first. Extensions match in either
  // case, and the path is passed on unchanged.
  run(actions->handleDrop({"/m/one.MP4", "/m/two.png", "/m/three.html"}));
  run(actions->handleDrop({"/m/notes.txt"}));
  run(actions->handleDrop({"/m/page.htm"}));
  run(actions->handleDrop({"/m/still.SVG"}));
  run(actions->handleDrop({}));
  EXPECT_EQ(calls, (std::vector<std::string>{"load d2 video /m/one.MP4", "load d2 webpage /m/page.htm",
                                             "load d2 image /m/still.SVG"}));
  EXPECT_TRUE(dialogs.opened.empty());
}

TEST_F(BoxActionsTest, LoadFailuresAreSwallowedAndARemovedBoxCallsNothing) {
  failLoads = true;
  run(actions->handleDrop({"/m/one.mp4"}));
  EXPECT_EQ(loaded.size(), 1u) << "the failure stays with the main screen";

  // The URL dialog is open when the box goes away: its answer loads nothing.
  dialogs.holdNext = true;
  dialogs.urls = {MediaItem::fromUrl("https://example.org", WebRefreshInterval::never)};
  bool done = false;
  auto body = [&]() -> QCoro::Task<void> {
    co_await actions->showUrlInputDialog();
    done = true;
  };
  // Started directly, not through run(), because it cannot finish before the release below. It
  // runs as far as the gate and stops there.
  auto task = body();
  // Shows that the dialog really is suspended; calling an empty std::function would throw.
  ASSERT_TRUE(dialogs.release);
  actions.reset();
  // The queue still holds a real item, so the missing load comes from the box being gone and not
  // from an empty answer.
  dialogs.release();
  qvtest::drainEvents();
  EXPECT_TRUE(done);
  // Still the one load from the drop. failLoads is still set, but a second load would be recorded
  // before it threw and would make this 2.
  EXPECT_EQ(loaded.size(), 1u);
}
