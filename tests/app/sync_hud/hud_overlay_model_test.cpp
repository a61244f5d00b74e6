// What the heads-up window shows for a snapshot: which summaries, the badge and its colour, the
// drift and correction texts, the graph's history and tolerance, the details rows, in English
// and in a right-to-left language.
#include <gtest/gtest.h>

#include "app/features/sync_hud/hud_overlay_model.h"
#include "app/l10n/app_localizations.h"
#include "app/l10n/app_localizations_delegate.h"

namespace {

using namespace quorvel;

class HudOverlayModel : public ::testing::Test {
 protected:
  std::unique_ptr<AppLocalizations> en = lookupAppLocalizations(L10nLocale("en"));
  HudOverlayView show(const SyncHudDataEvent& d, bool details = false) { return describeHudOverlay(d, details, *en); }
};

TEST_F(HudOverlayModel, DriftAndRateTexts) {
  struct Case {
    double drift;
    const char* text;
  };
  for (const Case& c :
       std::vector<Case>{{0, "<1ms"}, {0.4, "<1ms"}, {0.5, "~1ms"}, {12.6, "~13ms"}, {12.5, "~13ms"}, {-3, "<1ms"}})
    EXPECT_EQ(formatHudDrift(c.drift), c.text) << c.drift;

  SyncHudDataEvent d;
  d.localMeanDriftMs = 12.6;
  d.localCorrectionsPerMinute = 2.5;
  HudSummaryView local = show(d).summaries.at(0);
  EXPECT_EQ(local.averageDrift, "Avg drift: \u2066~13ms\u2069") << "the figure is one left-to-right run";
  EXPECT_EQ(local.correctionsPerMinute, "3/min corrections");
  EXPECT_TRUE(local.correcting) << "a non-zero rate is written in orange";
  d.localCorrectionsPerMinute = 0;
  local = show(d).summaries.at(0);
  EXPECT_EQ(local.correctionsPerMinute, "0/min corrections");
  EXPECT_FALSE(local.correcting);
}

TEST_F(HudOverlayModel, BadgeColours) {
  struct Case {
    const char* badge;
    bool recovering;
    QColor colour;
  };
  for (const Case& c : std::vector<Case>{{"Excellent", false, QColor(0xFF66BB6A)},
                                         {"Good", false, QColor(0xFF66BB6A)},
                                         {"Fair", false, QColor(0xFFFFA726)},
                                         {"Poor", false, QColor(0xFFEF5350)},
                                         {"Syncing", true, QColor(0xFF64B5F6)},
                                         {"Poor", true, QColor(0xFF64B5F6)},
                                         {"Unknown", false, hudcolors::kNeutral}})
    EXPECT_EQ(hudQualityColor(c.badge, c.recovering), c.colour) << c.badge;
}

TEST_F(HudOverlayModel, WhichSummariesAndWhichGraphForEachRole) {
  // Before the first message: automatic "Balanced", one local summary, no graph.
  HudOverlayView v = show(SyncHudDataEvent{});
  EXPECT_EQ(v.title, "Video Sync");
  EXPECT_EQ(v.mode, "Auto (Balanced)");
  ASSERT_EQ(v.summaries.size(), 1u);
  EXPECT_EQ(v.summaries[0], (HudSummaryView{"Local Sync", "Good", hudcolors::kGood, "Avg drift: \u2066<1ms\u2069",
                                            "0/min corrections", false, std::nullopt}));
  EXPECT_FALSE(v.graph);
  EXPECT_EQ(v.expander, "More");

  // A recovering client: the "Syncing" badge in blue and no drift figure, whatever the quality.
  SyncHudDataEvent client;
  client.isClient = true;
  client.isNetworkRecovering = true;
  client.networkQualityName = "Poor";
  client.networkMeanDriftMs = 30;
  client.connectedServerName = "Stage Left";
  client.requiresLocalSync = false;
  client.networkDriftHistory = {3, 4, 2};
  client.localDriftHistory = {9};
  client.networkToleranceMs = 45;
  v = show(client);
  ASSERT_EQ(v.summaries.size(), 1u);
  EXPECT_EQ(v.summaries[0].badge, "Syncing");
  EXPECT_EQ(v.summaries[0].badgeColor, QColor(0xFF64B5F6));
  EXPECT_EQ(v.summaries[0].averageDrift, "Avg drift: Syncing...");
  EXPECT_EQ(v.summaries[0].note, std::optional<QString>("Connected to Stage Left"));
  EXPECT_EQ(v.graph, (HudGraphData{{3, 4, 2}, 45})) << "a client graphs the network drift";

  // A server whose live output needs local sync: the fixed server summary, then the local one,
  // and the local history marked at the local tolerance.
  SyncHudDataEvent server;
  server.isServer = true;
  server.localQualityName = "Fair";
  server.localMeanDriftMs = 7;
  server.localToleranceMs = 25;
  server.localDriftHistory = {7, 8};
  server.networkDriftHistory = {99};
  server.isAutomaticMode = false;
  v = show(server);
  EXPECT_EQ(v.mode, "Manual");
  EXPECT_FALSE(v.automaticMode);
  ASSERT_EQ(v.summaries.size(), 2u);
  EXPECT_EQ(v.summaries[0], (HudSummaryView{"Video Sync", "Good", hudcolors::kGood, "Avg drift: \u2066<1ms\u2069",
                                            "0/min corrections", false, QString("Broadcasting as server")}));
  EXPECT_EQ(v.summaries[1].title, "Local Sync");
  EXPECT_EQ(v.summaries[1].badge, "Fair");
  EXPECT_EQ(v.summaries[1].badgeColor, QColor(0xFFFFA726));
  EXPECT_EQ(v.graph, (HudGraphData{{7, 8}, 25}));

  // Neither role and nothing that needs local sync: one green line and no graph.
  SyncHudDataEvent alone;
  alone.requiresLocalSync = false;
  alone.localDriftHistory = {5, 6};
  v = show(alone);
  EXPECT_TRUE(v.summaries.empty());
  EXPECT_EQ(v.allDisplaysSynced, std::optional<QString>("All displays synced"));
  EXPECT_FALSE(v.graph);
}

// A client that does not follow its server says so where its grade stood: the grade and the
// average drift are of samples from before and would claim a sync that is not there.
TEST_F(HudOverlayModel, AClientThatDoesNotFollowSaysWhyInsteadOfItsLastGrade) {
  SyncHudDataEvent d;
  d.isClient = true;
  d.requiresLocalSync = false;
  d.networkQualityName = "Excellent";
  d.networkMeanDriftMs = 8;
  d.networkSampleCount = 40;
  d.connectedServerName = "Stage";
  EXPECT_EQ(show(d).summaries.at(0).badge, "Excellent");
  EXPECT_EQ(show(d).summaries.at(0).averageDrift, "Avg drift: \u2066~8ms\u2069");
  struct Case {
    const char* issue;
    int64_t seconds;
    int64_t scene;
    const char* line;
  };
  for (const Case& c : std::vector<Case>{{"durationsDiffer", 0, 0, "Durations differ"},
                                         {"serverSilent", 40, 0, "No word from the server for 40 s"},
                                         {"noPositions", 24, 0, "No playback position from the server for 24 s"},
                                         {"serverSceneMissing", 0, 5, "The server's scene 5 is not in this show"}}) {
    d.networkFollowIssue = c.issue;
    d.serverSilentSeconds = c.seconds;
    d.serverSceneNumber = c.scene;
    d.isNetworkRecovering = c.seconds > 0;  // whatever the recovery, the reason stands
    const HudSummaryView s = show(d).summaries.at(0);
    EXPECT_EQ(s.badge, "Not in sync") << c.issue;
    EXPECT_EQ(s.badgeColor, hudcolors::kBad) << c.issue;
    EXPECT_EQ(s.averageDrift, c.line);
    EXPECT_EQ(s.note, std::optional<QString>("Connected to Stage"));
  }
}

// A grade needs samples: a client with none (a server just chosen that sends no position, or
// figures started afresh for another server) shows no grade, where "Excellent <1ms" stood before.
TEST_F(HudOverlayModel, AClientWithoutSamplesHasNoGrade) {
  SyncHudDataEvent d;
  d.isClient = true;
  d.requiresLocalSync = false;
  d.networkQualityName = "Excellent";  // what the metrics say of no sample at all
  d.connectedServerName = "Stage";
  HudSummaryView s = show(d).summaries.at(0);
  EXPECT_EQ(s.badge, "Syncing");
  EXPECT_EQ(s.badgeColor, hudcolors::kNeutral);
  EXPECT_EQ(s.averageDrift, "Avg drift: Syncing...");
  d.networkSampleCount = 1;
  d.networkMeanDriftMs = 2;
  s = show(d).summaries.at(0);
  EXPECT_EQ(s.badge, "Excellent");
  EXPECT_EQ(s.averageDrift, "Avg drift: \u2066~2ms\u2069");
}

TEST_F(HudOverlayModel, DetailsRowsWhileLearningAndAfter) {
  SyncHudDataEvent d;
  d.isClient = true;
  d.networkToleranceMs = 50;
  d.networkJitterMs = 2.345;
  d.clockOffsetJitterMs = 0.26;
  d.clockOffsetMs = -3;
  d.networkSampleCount = 12;
  d.localToleranceMs = 20;
  d.localJitterMs = 1;
  d.localSampleCount = 42;
  d.isLocalFastLearningComplete = true;
  EXPECT_TRUE(show(d, false).details.empty());
  HudOverlayView v = show(d, true);
  EXPECT_EQ(v.expander, "Less");
  ASSERT_EQ(v.details.size(), 2u);
  EXPECT_EQ(v.details[0], (HudDetailsSection{"Network Details",
                                             {{"Tolerance", "50ms"},
                                              {"Jitter (σ)", "2.3ms"},
                                              {"Clock Jitter", "0.3ms"},
                                              {"Clock Offset", "-3ms"},
                                              {"Samples", "12 (learning)"}}}));
  EXPECT_EQ(v.details[1],
            (HudDetailsSection{"Local Details", {{"Tolerance", "20ms"}, {"Jitter (σ)", "1.0ms"}, {"Samples", "42"}}}));

  // Offset not known: no clock offset row; learning done: the plain count.
  d.clockOffsetMs.reset();
  d.isNetworkFastLearningComplete = true;
  v = show(d, true);
  EXPECT_EQ(v.details[0].rows,
            (std::vector<HudMetricRow>{
                {"Tolerance", "50ms"}, {"Jitter (σ)", "2.3ms"}, {"Clock Jitter", "0.3ms"}, {"Samples", "12"}}));
}

TEST_F(HudOverlayModel, ArabicKeepsTheNamesAndFiguresTheDataCarries) {
  auto ar = lookupAppLocalizations(L10nLocale("ar"));
  ASSERT_TRUE(ar->isRightToLeft());
  SyncHudDataEvent d;
  d.localMeanDriftMs = 12.6;
  d.localCorrectionsPerMinute = 3;
  const HudOverlayView v = describeHudOverlay(d, false, *ar);
  EXPECT_EQ(v.mode, ar->hud_autoMode("Balanced"));
  EXPECT_TRUE(v.mode.contains("(Balanced)"));
  EXPECT_NE(v.summaries.at(0).title, "Local Sync");
  EXPECT_TRUE(v.summaries.at(0).averageDrift.contains("~13ms"));
  EXPECT_TRUE(v.summaries.at(0).correctionsPerMinute.startsWith("3/"));
  EXPECT_EQ(v.summaries.at(0).badge, "Good") << "quality names are shown as the data carries them";
}

}  // namespace
