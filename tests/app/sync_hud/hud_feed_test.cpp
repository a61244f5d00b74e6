// The heads-up feed: the 29 keys in their order with the values of their sources, and the guard
// that keeps toggles at least 200 ms apart.
#include <gtest/gtest.h>

#include "app/features/sync_hud/hud_feed.h"

namespace {

using namespace quorvel;

// Fills the sources, then compares the snapshot with them in two steps, first the order of the
// keys and then the value of each. A round trip through the map form follows, along with two more
// kinds of follow issue.
TEST(HudFeed, CarriesEveryKeyInOrderWithItsSourcesValue) {
  HudFeedSources in;
  SyncStabilityState& s = in.stability;
  s.isAutomaticMode = false;
  s.aggressiveness = SyncAggressiveness::strict;
  // Each number from here on is used for one field only, so two fields swapped on the way into the
  // snapshot show up as wrong values.
  s.localToleranceMs = 18;
  s.networkToleranceMs = 44;
  s.networkQuality = SyncQuality::fair;
  s.localQuality = SyncQuality::excellent;
  s.localJitterMs = 1.5;
  s.networkJitterMs = 2.5;
  s.localMeanDriftMs = 3.5;
  s.networkMeanDriftMs = 4.5;
  s.clockOffsetJitterMs = 5.5;
  s.networkCorrectionsPerMinute = 6.5;
  s.localCorrectionsPerMinute = 7.5;
  s.isNetworkFastLearningComplete = true;
  s.isLocalFastLearningComplete = false;
  s.networkSampleCount = 120;
  s.localSampleCount = 42;
  s.isNetworkRecovering = true;
  in.network.isClient = true;
  // Of the whole server record only the name reaches the feed, as connectedServerName.
  in.network.connectedServer = ServerInfo("Stage Left", "127.0.0.1", "linux", "uuid-1", 0, 1);
  in.network.clockOffsetMs = -3;
  // The fourth value is the number of seconds, which comes out as serverSilentSeconds. The fifth
  // is a scene index counted from 0, used further down.
  in.network.followIssue = SyncFollowIssue{SyncFollowIssue::Kind::serverSilent, 0, 0, 12, 0};
  in.requiresLocalSync = false;
  in.networkDriftHistory = {4, 9, 30};
  in.localDriftHistory = {1};

  // Order can be checked only on this list. The map built from it below sorts by key and would
  // also hide a key that appears twice.
  const auto entries = buildHudData(in).toEntries();
  std::vector<std::string> keys;
  for (const auto& e : entries) keys.push_back(e.first);
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "isAutomaticMode",
                      "aggressivenessName",
                      "localToleranceMs",
                      "networkToleranceMs",
                      "networkQualityName",
                      "localQualityName",
                      "localJitterMs",
                      "networkJitterMs",
                      "localMeanDriftMs",
                      "networkMeanDriftMs",
                      "clockOffsetJitterMs",
                      "networkCorrectionsPerMinute",
                      "localCorrectionsPerMinute",
                      "isNetworkFastLearningComplete",
                      "isLocalFastLearningComplete",
                      "networkSampleCount",
                      "localSampleCount",
                      "isServer",
                      "isClient",
                      "connectedServerName",
                      "clockOffsetMs",
                      "isCompactMode",
                      "requiresLocalSync",
                      "networkDriftHistory",
                      "localDriftHistory",
                      "isNetworkRecovering",
                      "networkFollowIssue",
                      "serverSilentSeconds",
                      "serverSceneNumber",
                  }));
  const std::map<std::string, qv::Value> got(entries.begin(), entries.end());
  // Builds the expected list from 64-bit integers, element by element, so that it can be compared
  // with the history values in the feed.
  auto history = [](std::initializer_list<int64_t> v) {
    qv::ValueList l;
    for (int64_t x : v) l.emplace_back(x);
    return qv::Value(l);
  };
  // isServer and isCompactMode are not set above, so their expected false is the default.
  // serverSceneNumber is 0 because this issue is about silence and its scene index is 0, not
  // because the first scene is meant; that one would go as 1.
  const std::map<std::string, qv::Value> want{
      {"isAutomaticMode", qv::Value(false)},
      {"aggressivenessName", qv::Value("Strict")},
      {"localToleranceMs", qv::Value(int64_t{18})},
      {"networkToleranceMs", qv::Value(int64_t{44})},
      {"networkQualityName", qv::Value("Fair")},
      {"localQualityName", qv::Value("Excellent")},
      {"localJitterMs", qv::Value(1.5)},
      {"networkJitterMs", qv::Value(2.5)},
      {"localMeanDriftMs", qv::Value(3.5)},
      {"networkMeanDriftMs", qv::Value(4.5)},
      {"clockOffsetJitterMs", qv::Value(5.5)},
      {"networkCorrectionsPerMinute", qv::Value(6.5)},
      {"localCorrectionsPerMinute", qv::Value(7.5)},
      {"isNetworkFastLearningComplete", qv::Value(true)},
      {"isLocalFastLearningComplete", qv::Value(false)},
      {"networkSampleCount", qv::Value(int64_t{120})},
      {"localSampleCount", qv::Value(int64_t{42})},
      {"isServer", qv::Value(false)},
      {"isClient", qv::Value(true)},
      {"connectedServerName", qv::Value("Stage Left")},
      {"clockOffsetMs", qv::Value(int64_t{-3})},
      {"isCompactMode", qv::Value(false)},
      {"requiresLocalSync", qv::Value(false)},
      {"networkDriftHistory", history({4, 9, 30})},
      {"localDriftHistory", history({1})},
      {"isNetworkRecovering", qv::Value(true)},
      {"networkFollowIssue", qv::Value("serverSilent")},
      {"serverSilentSeconds", qv::Value(int64_t{12})},
      {"serverSceneNumber", qv::Value(int64_t{0})},
  };
  // at() throws for a key that is missing, so an absent entry fails the test instead of being
  // compared as an empty value.
  for (const auto& [key, value] : want) EXPECT_EQ(got.at(key), value) << key;

  // Read back on the window's side, the snapshot is the same.
  EXPECT_EQ(SyncHudDataEvent::fromJson(buildHudData(in).toMap()), buildHudData(in));

  // A scene of the server's beyond this show goes as its number, 1 for the first.
  in.network.followIssue = SyncFollowIssue{SyncFollowIssue::Kind::serverSceneMissing, 0, 0, 0, 4};
  // Index 4 goes out as scene 5. The number is counted from 1, which leaves 0 free to mean that no
  // scene is concerned.
  const SyncHudDataEvent missing = buildHudData(in);
  EXPECT_EQ(missing.networkFollowIssue, "serverSceneMissing");
  EXPECT_EQ(missing.serverSceneNumber, 5);
  EXPECT_EQ(SyncHudDataEvent::fromJson(missing.toMap()), missing);

  // A server heard without positions goes with the seconds since its last one.
  in.network.followIssue = SyncFollowIssue{SyncFollowIssue::Kind::noPositions, 0, 0, 24, 0};
  // This issue uses the same seconds field as a silent server, so only networkFollowIssue tells a
  // reader which of the two the 24 seconds belong to.
  const SyncHudDataEvent stopped = buildHudData(in);
  EXPECT_EQ(stopped.networkFollowIssue, "noPositions");
  EXPECT_EQ(stopped.serverSilentSeconds, 24);
  EXPECT_EQ(SyncHudDataEvent::fromJson(stopped.toMap()), stopped);
}

TEST(HudFeed, NamesOfEveryQualityAndAggressivenessAndNoneWithoutAServer) {
  // Four rows are enough for three aggressiveness levels and four qualities, which is why relaxed
  // comes twice. The names are the display names, such as "Strict", not the names of the enum
  // values.
  struct Case {
    SyncAggressiveness aggressiveness;
    SyncQuality quality;
    const char* aggressivenessName;
    const char* qualityName;
  };
  for (const Case& c : std::vector<Case>{{SyncAggressiveness::strict, SyncQuality::excellent, "Strict", "Excellent"},
                                         {SyncAggressiveness::balanced, SyncQuality::good, "Balanced", "Good"},
                                         {SyncAggressiveness::relaxed, SyncQuality::fair, "Relaxed", "Fair"},
                                         {SyncAggressiveness::relaxed, SyncQuality::poor, "Relaxed", "Poor"}}) {
    HudFeedSources in;
    in.stability.aggressiveness = c.aggressiveness;
    // Both sides get the same quality, so one expected name per row checks the network and the
    // local entry.
    in.stability.networkQuality = c.quality;
    in.stability.localQuality = c.quality;
    const SyncHudDataEvent d = buildHudData(in);
    EXPECT_EQ(d.aggressivenessName, c.aggressivenessName);
    EXPECT_EQ(d.networkQualityName, c.qualityName);
    EXPECT_EQ(d.localQualityName, c.qualityName);
  }
  HudFeedSources server;
  server.network.isServer = true;
  const qv::ValueMap m = buildHudData(server).toMap();
  // Without a connected server the keys are still in the map and hold null, so a reader can look
  // them up without asking whether they exist.
  EXPECT_TRUE(m.at("connectedServerName").isNull());
  EXPECT_TRUE(m.at("clockOffsetMs").isNull());
  // requiresLocalSync is true when the sources are left at their defaults; the first test has to
  // switch it off itself.
  EXPECT_EQ(m.at("requiresLocalSync"), qv::Value(true)) << "nothing live";
}

TEST(HudToggleDebounce, OnlyTogglesTwoHundredMsAfterTheLastAcceptedOneCount) {
  // One guard runs through all the steps, because each answer depends on the last accepted toggle.
  // It takes the time from the caller, so no clock is needed, and the first toggle passes since
  // nothing came before it.
  HudToggleDebounce guard;
  // After the accepted toggle at 1000, those at 1150 and 1199 are too early, and 1250 passes with
  // a gap of 250. That moves the reference to 1250, so 1449 fails with a gap of 199 and 1450
  // passes with exactly 200: the limit is inclusive.
  struct Step {
    int64_t atMs;
    bool accepted;
  };
  // Ignored toggles do not move the guard: 250 is measured from 0, not from 150.
  for (const Step& s : std::vector<Step>{
           {1000, true}, {1150, false}, {1199, false}, {1250, true}, {1449, false}, {1450, true}, {5000, true}})
    EXPECT_EQ(guard.accept(s.atMs), s.accepted) << "at " << s.atMs;
}

}  // namespace
