// The sync log panel of the right-hand column: a header with the auto-scroll switch, save and
// clear, and the log's lines (oldest at the top), selectable across lines for copying. Its state
// and rules are SyncLogPanelModel's; the widget shows them and adds and drops only the lines that
// changed.
#pragma once

#include <QtWidgets/QWidget>
#include <memory>

#include "app/features/composer/widgets/sync_log_panel_model.h"
#include "engine/clock.h"

class QLabel;
class QPlainTextEdit;
class QStackedLayout;
class QToolButton;
class QVariantAnimation;

namespace quorvel {

class SaveFilePicker;

class SyncLogPanel : public QWidget {
 public:
  SyncLogPanel(SyncLogService& log, SaveFilePicker& picker, qv::Clock& clock, QWidget* parent = nullptr);
  ~SyncLogPanel() override;

  const SyncLogPanelModel& model() const { return *model_; }
  QPlainTextEdit* lines() const { return lines_; }
  QToolButton* autoScrollButton() const { return autoScroll_; }
  QToolButton* saveButton() const { return save_; }
  QToolButton* clearButton() const { return clear_; }
  // The snack bar's text while it shows, else empty. A failure's stays until the next action in
  // the panel or a click on it; other news goes after 3 s.
  QString snackText() const;

 protected:
  void changeEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void retranslate();
  void showAutoScroll();
  void apply(const SyncLogChange& change);
  void appendLine(const SyncLogEntry& entry);
  void dropFirstLines(size_t count);
  void scrollToBottom();
  void showSnack(const QString& text, bool failure);
  void placeSnack();

  SaveFilePicker& picker_;
  qv::Clock& clock_;
  std::unique_ptr<SyncLogPanelModel> model_;
  QLabel* title_;
  QToolButton* autoScroll_;
  QToolButton* save_;
  QToolButton* clear_;
  QStackedLayout* body_;
  QLabel* empty_;
  QPlainTextEdit* lines_;
  QVariantAnimation* scroll_;
  QLabel* snack_;
  qv::Timer snackTimer_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace quorvel
