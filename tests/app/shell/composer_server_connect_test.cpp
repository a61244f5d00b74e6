// The client side of a connection through the main screen: the client button opens the server
// selection and follows its answer, the extra-scenes question, and a configuration request the
// server never answers (its failure stays in view, in the operator's language, and the content
// import asked for with it does not start).
#include "app/core/sync/udp_service.h"
#include "app/l10n/app_localizations_delegate.h"
#include "app/l10n/l10n_locale.h"
#include "support/shell/composer_harness.h"

using namespace quorvel;
using namespace shelltest;

namespace {

// The client button's path through the screen: starting the client role opens the selection;
// its answers end the role, keep it, or connect and run the chosen imports.
TEST_F(ComposerHarness, ClientRoleOpensTheSelectionAndFollowsItsAnswer) {
  ComposerScreenState& s = startScreen();
  ASSERT_EQ(s.toolbar().button(ToolId::client).action, ToolAction::startAsClient);

  // Pressing outside it, or Keep Waiting: the role stays, the button is blue with "Stop client".
  dialogs.serverSelectionAnswer = ServerSelectionAnswer{};
  runOnVirtualTime(s._startAsClient());
  settle();
  EXPECT_EQ(dialogs.serverSelectionSearching, std::vector<bool>{false});
  EXPECT_TRUE(app->networkSync.state().isClient);
  EXPECT_EQ(s.toolbar().button(ToolId::client).tooltip, "Stop client");
  EXPECT_EQ(s.toolbar().button(ToolId::server).action, ToolAction::none);

  // Cancel ends the client role.
  dialogs.serverSelectionAnswer.kind = ServerSelectionAnswer::Kind::stopSync;
  s._showServerSelectionDialog();
  settle();
  EXPECT_FALSE(app->networkSync.state().isClient);
  EXPECT_EQ(s.toolbar().button(ToolId::client).action, ToolAction::startAsClient);

  // A chosen server with only "Global canvas": the canvas (not the scenes) is asked for and no
  // content; nothing answers on this network, so the import reports the notifier's error.
  ServerSelectionAnswer choose;
  choose.kind = ServerSelectionAnswer::Kind::connect;
  choose.server = ServerInfo("Stage", "10.1.0.9", "linux", "uuid-stage", 0, 1);
  choose.choices.setCanvas(true);
  dialogs.serverSelectionAnswer = choose;
  runOnVirtualTime(s._startAsClient());
  for (int i = 0; i < 200 && !s.statusMessage(); ++i) settle(100);
  ASSERT_TRUE(s.statusMessage().has_value());
  EXPECT_EQ(s.statusMessage()->type, StatusMessageType::error);
  EXPECT_EQ(std::count(dialogs.shown.begin(), dialogs.shown.end(), "folder picker"), 0);
  EXPECT_FALSE(app->networkSync.state().connectedServer.has_value());
}

TEST_F(ComposerHarness, ExtraScenesQuestionIsTheDialogsAnswer) {
  startScreen();
  for (bool answer : {false, true}) {
    dialogs.deleteExtraScenesAnswer = answer;
    std::optional<bool> got;
    auto ask = [&]() -> QCoro::Task<void> { got = co_await app->networkSync.screenPort().onDeleteExtraScenes(2, 5); };
    runOnVirtualTime(ask());
    EXPECT_EQ(got, std::optional<bool>(answer));
  }
  // The dialog is asked with the counts as the notifier gives them.
  EXPECT_EQ(dialogs.deleteExtraScenesAsked, (std::vector<std::pair<int, int>>{{2, 5}, {2, 5}}));
}

// A server on the simulated network (at a loopback address, should anything reach for it over TCP)
// that answers clock samples but never a configuration request:
// the connection is made, the configuration import runs into its time-out. The failure is said in
// the operator's language and stays until the next import begins; the content import chosen with
// it does not start.
TEST_F(ComposerHarness, AnUnansweredConfigurationRequestIsSaidAndEndsTheImportsThere) {
  en = lookupAppLocalizations(L10nLocale("de"));
  UdpService peer(
      syncLog, UdpServiceConfig{9201, "127.255.255.255", 0}, [this]() { return bus.createSocket("127.0.0.9"); }, clock);
  peer.initialize();
  const qv::Subscription answers = peer.messages().subscribe([&peer](const SyncMessage& m) {
    if (m.command() != sync_command::clockSyncRequest) return;
    const int64_t clientTime = parseSyncInt(m.data()).value_or(0);
    peer.sendTo(SyncMessage::clockSyncResponse(clientTime, clientTime), m.senderAddress());
  });
  ComposerScreenState& s = startScreen();
  ServerSelectionAnswer choose;
  choose.kind = ServerSelectionAnswer::Kind::connect;
  choose.server = ServerInfo("Stage", "127.0.0.9", "linux", "uuid-stage", 0, 1);
  choose.choices.setCanvas(true);
  choose.choices.setContentFiles(true);
  dialogs.serverSelectionAnswer = choose;
  const QString noAnswer = en->error_serverNoAnswerInTime();
  EXPECT_EQ(noAnswer, "Der Server hat nicht rechtzeitig geantwortet");
  auto saysNoAnswer = [&s, &noAnswer]() { return s.statusMessage() && s.statusMessage()->text == noAnswer; };
  runOnVirtualTime(s._startAsClient());
  for (int i = 0; i < 200 && !saysNoAnswer(); ++i) settle(100);
  EXPECT_TRUE(app->networkSync.state().connectedServer.has_value()) << "the peer answers clock samples";
  ASSERT_TRUE(s.statusMessage().has_value());
  ASSERT_EQ(s.statusMessage()->text, noAnswer);
  EXPECT_EQ(s.statusMessage()->type, StatusMessageType::error);
  // A second on, it is still what the status bar says: no content import took its place.
  settle(1000);
  ASSERT_TRUE(s.statusMessage().has_value());
  EXPECT_EQ(s.statusMessage()->text, noAnswer);
  EXPECT_EQ(std::count(dialogs.shown.begin(), dialogs.shown.end(), "wait"), 0);
  EXPECT_EQ(std::count(dialogs.shown.begin(), dialogs.shown.end(), "folder picker"), 0);
  // Long past the few seconds other messages stay (and short of the 30 s after which this silent
  // peer would count as lost), the operator who looked away still finds it.
  settle(20'000);
  ASSERT_TRUE(s.statusMessage().has_value());
  EXPECT_EQ(s.statusMessage()->text, noAnswer);
  // The next import takes it away as it begins (it is not that import's outcome), and says its own.
  QCoro::Task<void> next = s._importCanvasFromServer();
  settle();
  EXPECT_FALSE(s.statusMessage().has_value());
  runOnVirtualTime(std::move(next));
  ASSERT_TRUE(s.statusMessage().has_value());
  EXPECT_EQ(s.statusMessage()->text, noAnswer);
}

}  // namespace
