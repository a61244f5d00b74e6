/*
 * Turns one snapshot of sync data into the texts, colours, graph and detail rows that the heads-up
 * window shows. describeHudOverlay tests the client, server and local sync roles one by one, so a
 * snapshot can yield several summaries, each built by summary(). It then picks one graph and adds
 * the detail rows if they are unfolded. Nothing is kept between calls, so the view follows from
 * the snapshot, the unfold flag and the language.
 */
#include "app/features/sync_hud/hud_overlay_model.h"

#include <cmath>

#include "app/core/widgets/display_text.h"
#include "app/l10n/app_localizations.h"

namespace quorvel {

namespace {

// Halves go away from zero: 12.5 becomes 13 and 0.5 becomes 1.
int64_t roundHalfAway(double v) { return static_cast<int64_t>(std::llround(v)); }

QString ms(int64_t v) { return QString::number(v) + "ms"; }
QString msOneDecimal(double v) { return QString::number(v, 'f', 1) + "ms"; }

// Builds the part common to all summaries; the caller adds a note or replaces the badge
// afterwards. An absent `meanDrift` means there is nothing to average yet and shows the syncing
// text, whereas 0.0 is a real figure and shows "<1ms".
HudSummaryView summary(const AppLocalizations& l, QString title, QString badge, bool recovering,
                       std::optional<double> meanDrift, double correctionsPerMinute) {
  HudSummaryView s;
  s.title = std::move(title);
  // The colour has to be taken before the next line moves the badge text away; afterwards no grade
  // would match.
  s.badgeColor = hudQualityColor(badge, recovering);
  s.badge = std::move(badge);
  // The figure with its Latin unit is one left-to-right run: in a right-to-left line "~13ms"
  // neither splits nor lends its "ms" to the rate that follows it.
  s.averageDrift = l.hud_avgDrift(meanDrift ? leftToRight(formatHudDrift(*meanDrift)) : l.hud_syncingEllipsis());
  s.correctionsPerMinute = l.hud_correctionsPerMin(roundHalfAway(correctionsPerMinute));
  // Tests the rate before rounding: 0.3 corrections per minute is shown as 0 but still counts as
  // correcting.
  s.correcting = correctionsPerMinute != 0;
  return s;
}

// While learning, the count is wrapped in a text that says so; afterwards the bare number is
// shown.
QString samples(const AppLocalizations& l, int64_t count, bool learning) {
  return learning ? l.hud_samplesLearning(count) : QString::number(count);
}

}  // namespace

QString formatHudDrift(double value) {
  const int64_t n = roundHalfAway(value);
  // Tests the rounded value, so 0.5 gives "~1ms" and 0.4 gives "<1ms". Zero and negative values
  // also give "<1ms".
  return n > 0 ? "~" + QString::number(n) + "ms" : QStringLiteral("<1ms");
}

// Recovering outranks any grade. The grades are matched as English words, so callers must pass
// them untranslated; other text, such as the syncing badge, gets the neutral colour.
QColor hudQualityColor(const QString& badge, bool recovering) {
  if (recovering) return hudcolors::kRecovering;
  if (badge == "Excellent" || badge == "Good") return hudcolors::kGood;
  if (badge == "Fair") return hudcolors::kWarning;
  if (badge == "Poor") return hudcolors::kBad;
  return hudcolors::kNeutral;
}

HudOverlayView describeHudOverlay(const SyncHudDataEvent& d, bool showDetails, const AppLocalizations& l) {
  HudOverlayView v;
  v.title = l.hud_videoSync();
  v.automaticMode = d.isAutomaticMode;
  v.mode = d.isAutomaticMode ? l.hud_autoMode(QString::fromStdString(d.aggressivenessName)) : l.hud_manualMode();

  if (d.isClient) {
    const bool recovering = d.isNetworkRecovering;
    // A grade needs samples: with none (a server just chosen that sends no position yet) there
    // is no drift to grade, and "Excellent <1ms" would claim one.
    const bool graded = !recovering && d.networkSampleCount > 0;
    HudSummaryView s =
        summary(l, l.hud_videoSync(), graded ? QString::fromStdString(d.networkQualityName) : l.hud_syncing(),
                recovering, graded ? std::optional(d.networkMeanDriftMs) : std::nullopt, d.networkCorrectionsPerMinute);
    // Not following the server: the grade and the average drift are of samples from before, and
    // would claim a sync that is not there.
    if (!d.networkFollowIssue.empty()) {
      // Overrides the badge, its colour and the drift text of the finished summary, while the
      // correction rate stays. The badge colour is set by hand because the new text is not one of
      // the grades hudQualityColor knows.
      s.badge = l.hud_notInSync();
      s.badgeColor = hudcolors::kBad;
      if (d.networkFollowIssue == "serverSilent") {
        s.averageDrift = l.hud_noWordFromServer(d.serverSilentSeconds);
      } else if (d.networkFollowIssue == "noPositions") {
        s.averageDrift = l.hud_noPositionsFromServer(d.serverSilentSeconds);
      } else if (d.networkFollowIssue == "serverSceneMissing") {
        s.averageDrift = l.hud_serverSceneMissing(d.serverSceneNumber);
      } else {
        // The last branch takes "durationsDiffer" and also any issue name not tested above, so a
        // new kind needs its own branch to get its own text.
        s.averageDrift = l.hud_durationsDiffer();
      }
    }
    if (d.connectedServerName) s.note = l.hud_connectedTo(QString::fromStdString(*d.connectedServerName));
    v.summaries.push_back(std::move(s));
  }
  if (d.isServer) {
    // A server's summary uses fixed figures instead of the snapshot's: the drift of 0.0 reads
    // "<1ms", and the rate of 0 leaves it marked as not correcting.
    HudSummaryView s = summary(l, l.hud_videoSync(), "Good", false, 0.0, 0);
    s.note = l.hud_broadcastingAsServer();
    v.summaries.push_back(std::move(s));
  }
  if (d.requiresLocalSync)
    v.summaries.push_back(summary(l, l.hud_localSync(), QString::fromStdString(d.localQualityName), false,
                                  d.localMeanDriftMs, d.localCorrectionsPerMinute));
  // Reached when this is neither client nor server and no local sync is needed.
  if (v.summaries.empty()) v.allDisplaysSynced = l.hud_allDisplaysSynced();

  // There is room for one graph, and the client's network drift comes first. If that history is
  // empty no graph is shown, even when a local history exists. Each history travels with its own
  // tolerance, since the two can differ.
  std::optional<HudGraphData> graph;
  if (d.isClient) {
    graph = HudGraphData{d.networkDriftHistory, d.networkToleranceMs};
  } else if (d.requiresLocalSync) {
    graph = HudGraphData{d.localDriftHistory, d.localToleranceMs};
  }
  if (graph && !graph->history.empty()) v.graph = std::move(graph);

  v.expanded = showDetails;
  v.expander = showDetails ? l.hud_less() : l.hud_more();
  if (showDetails) {
    if (d.isClient) {
      HudDetailsSection n{l.hud_networkDetails(), {}};
      n.rows.push_back({l.hud_tolerance(), ms(d.networkToleranceMs)});
      n.rows.push_back({l.hud_jitter(), msOneDecimal(d.networkJitterMs)});
      n.rows.push_back({l.hud_clockJitter(), msOneDecimal(d.clockOffsetJitterMs)});
      // The offset row is left out while no offset is known, rather than showing 0.
      if (d.clockOffsetMs) n.rows.push_back({l.hud_clockOffset(), ms(*d.clockOffsetMs)});
      n.rows.push_back({l.hud_samples(), samples(l, d.networkSampleCount, !d.isNetworkFastLearningComplete)});
      v.details.push_back(std::move(n));
    }
    // Independent of the client section above, so a client that also needs local sync gets both,
    // network first. There are no clock rows here.
    if (d.requiresLocalSync) {
      HudDetailsSection s{l.hud_localDetails(), {}};
      s.rows.push_back({l.hud_tolerance(), ms(d.localToleranceMs)});
      s.rows.push_back({l.hud_jitter(), msOneDecimal(d.localJitterMs)});
      s.rows.push_back({l.hud_samples(), samples(l, d.localSampleCount, !d.isLocalFastLearningComplete)});
      v.details.push_back(std::move(s));
    }
  }
  return v;
}

}  // namespace quorvel
