// The drift graph of the heads-up window: an area chart of the per-second drift history, 60 px
// high, from the oldest point at the left to now at the right, with the tolerance marked, and a
// row below naming the span and "now".
#pragma once

#include <QtWidgets/QWidget>
#include <cstdint>
#include <vector>

class QLabel;

namespace quorvel {

class AppLocalizations;

class DriftHistoryPlot : public QWidget {
 public:
  static constexpr int kHeight = 60;
  explicit DriftHistoryPlot(QWidget* parent = nullptr);
  void setData(std::vector<int64_t> history, int64_t thresholdMs);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::vector<int64_t> history_;
  int64_t thresholdMs_ = 0;
};

class DriftHistoryGraph : public QWidget {
 public:
  DriftHistoryGraph(std::vector<int64_t> history, int64_t thresholdMs, const AppLocalizations& l10n,
                    QWidget* parent = nullptr);

 private:
  DriftHistoryPlot* plot_;
};

}  // namespace quorvel
