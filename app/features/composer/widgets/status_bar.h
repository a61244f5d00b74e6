// The main window's status bar. This piece of work fixes its inputs (what the main screen hands
// it on every rebuild); the bar itself, with its sync figures, scene timing and update indicator,
// is built with the canvas and panels. Until then it shows the transient status message, else
// the first persistent warning, else the display count and canvas size.
#pragma once

#include <QtCore/QDateTime>
#include <QtCore/QString>
#include <chrono>
#include <functional>
#include <optional>
#include <vector>

#include <QtWidgets/QFrame>

#include "app/core/services/update_service.h"
#include "app/core/sync/sync_stability_metrics.h"

class QLabel;

namespace quorvel {

enum class StatusMessageType { info, success, warning, error };

// A transient message: its text (already in the operator's language) and its type.
struct StatusMessage {
  QString text;
  StatusMessageType type = StatusMessageType::info;
  bool operator==(const StatusMessage&) const = default;
};

// A persistent warning computed on every rebuild (error: red mark; else amber).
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
};

class StatusBar : public QFrame {
 public:
  explicit StatusBar(QWidget* parent = nullptr);
  void setInputs(const StatusBarInputs& inputs);
  const StatusBarInputs& inputs() const { return inputs_; }
  // What the bar shows now (for tests and the accessibility name).
  QString shownText() const;

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void alignText();
  StatusBarInputs inputs_;
  QLabel* mark_;
  QLabel* text_;
};

}  // namespace quorvel
