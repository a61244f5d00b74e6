// What the status bar shows, decided from its inputs alone: the transient message, or the row of
// items (left group, right group) with each item's symbol, text, tooltip, colour and dividers.
// The widget (status_bar.*) only lays the items out.
#pragma once

#include <QtCore/QDateTime>
#include <QtCore/QString>
#include <QtGui/QColor>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "app/core/services/update_service.h"
#include "app/core/sync/network_sync_state.h"
#include "app/core/sync/sync_stability_metrics.h"
#include "app/core/widgets/glyphs.h"
#include "app/core/widgets/status_message_type.h"

namespace quorvel {

class AppLocalizations;

// A transient message: its text (already in the operator's language) and its type.
struct StatusMessage {
  QString text;
  StatusMessageType type = StatusMessageType::info;
  bool operator==(const StatusMessage&) const = default;
};

// A persistent warning computed on every rebuild (error: red; else orange).
struct StatusWarning {
  QString text;
  bool isError = false;
  bool operator==(const StatusWarning&) const = default;
};

struct StatusBarInputs {
  int localCanvasWidth = 0;
  int localCanvasHeight = 0;
  int displayCount = 0;
  std::vector<StatusWarning> warnings;
  std::optional<QString> networkSyncStatus;
  int64_t longestDurationMs = 0;
  bool isLive = false;
  bool isControllerMode = false;
  int totalSyncCorrections = 0;
  std::optional<QDateTime> lastSyncCorrectionTime;
  std::optional<SyncQuality> networkQuality;
  // A client that does not follow its server says why in place of the quality.
  std::optional<SyncFollowIssue> followIssue;
  std::optional<int> networkToleranceMs;
  std::optional<int64_t> clockOffsetMs;
  std::optional<double> networkJitterMs;
  std::optional<int> globalCanvasWidth;
  std::optional<int> globalCanvasHeight;
  bool showDragHint = false;
  std::optional<QString> activeSceneName;
  std::optional<std::chrono::seconds> timeUntilNextTransition;
  bool hasVideo = false;
  std::optional<StatusMessage> statusMessage;
  std::optional<UpdateCheckResult> updateResult;
  std::function<void()> onUpdateTap;
  // The wall time the "… ago" of the last correction is measured from.
  QDateTime now;
};

enum class StatusItemId {
  localCanvas,
  globalCanvas,
  displays,
  warnings,
  dragHint,
  controllerMode,
  scheduleScene,
  corrections,
  syncQuality,
  clientMetrics,
  networkStatus,
  update,
  duration,
};

struct StatusItemModel {
  StatusItemId id = StatusItemId::localCanvas;
  Glyph icon = Glyph::none;
  int signalBars = 0;  // the sync-quality symbol's filled bars (1 to 4), else 0
  QString text;
  QString tooltip;
  // A fixed colour; none: the plain grey that lightens under the pointer.
  std::optional<QColor> colour;
  bool medium = false;     // medium weight
  bool clickable = false;  // a hand pointer, a click calls onUpdateTap
  bool dividerBefore = false;
  bool dividerAfter = false;
  bool operator==(const StatusItemModel&) const = default;
};

struct StatusBarModel {
  std::optional<StatusMessage> message;  // shown alone when present
  std::vector<StatusItemModel> left;
  std::vector<StatusItemModel> right;
  bool operator==(const StatusBarModel&) const = default;
};

StatusBarModel buildStatusBar(const StatusBarInputs& in, const AppLocalizations& l10n);

// The message's colour and symbol.
QColor statusMessageColour(StatusMessageType type);
Glyph statusMessageGlyph(StatusMessageType type);

// The pieces the bar writes, each with its own rule.
// "--:--" for zero, else whole minutes (two digits at least, never capped) ":" seconds.
QString formatStatusDuration(int64_t ms);
// The jitter's length in frames at 60 fps, as one of the five frame texts.
QString formatFrameEquivalent(double jitterMs, const AppLocalizations& l10n);
// "+0ms", "+35ms", "-12ms".
QString formatClockOffset(int64_t ms);
// One decimal and "ms": "0.0ms", "25.0ms".
QString formatJitter(double ms);
// The time to the next scene change: "1h 1m", "59m", "<1m".
QString formatTimeToTransition(std::chrono::seconds remaining, const AppLocalizations& l10n);
// When the last correction was made: "never", "59s ago", "1m ago", "1h ago".
QString formatLastCorrection(const std::optional<QDateTime>& last, const QDateTime& now, const AppLocalizations& l10n);
QString localizedSyncQuality(SyncQuality quality, const AppLocalizations& l10n);

}  // namespace quorvel
