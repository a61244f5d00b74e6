// The bug report dialog's state and actions: the form (type, summary, details, steps, e-mail,
// attachments, logs), Submit with its busy state and error text (with the folder of a report
// kept on this computer), and the thank-you view that closes itself after 2 s. A plain class over
// ports (the report service, the e-mail store, the file picker, the URL opener) and the clock, so
// tests drive it without widgets; bug_report_dialog.* draws it.
#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QUrl>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>

#include "app/core/services/bug_report_service.h"
#include "engine/one_shot.h"

namespace qv {
class Clock;
}

namespace quorvel {

class AppLocalizations;

struct BugReportPorts {
  std::function<QCoro::Task<BugReportResult>(BugReportInput)> submitReport;
  // The remembered e-mail address, and storing a new one (completes once it is stored).
  std::function<std::optional<std::string>()> storedEmail;
  std::function<QCoro::Task<void>(std::string)> storeEmail;
  // Several files (empty when cancelled); throws when the picker fails.
  std::function<QCoro::Task<QStringList>(QStringList extensions)> pickFiles;
  // Opens an address with the desktop's program for it (a folder in the file manager); false
  // when it could not.
  std::function<bool(const QUrl&)> openUrl;
};

class BugReportModel {
 public:
  static constexpr int64_t kAttachmentCapBytes = 5'242'880;  // 5 MiB
  static constexpr int64_t kThankYouMs = 2000;

  // Every port is required (throws std::invalid_argument naming the missing one).
  BugReportModel(bool isImproperShutdown, std::optional<QString> prefilledDescription, BugReportPorts ports,
                 qv::Clock& clock, std::function<const AppLocalizations&()> l10n);
  ~BugReportModel();
  BugReportModel(const BugReportModel&) = delete;
  BugReportModel& operator=(const BugReportModel&) = delete;

  bool isImproperShutdown() const { return isImproperShutdown_; }
  ReportType reportType() const { return reportType_; }
  const QString& summary() const { return summary_; }
  const QString& description() const { return description_; }
  const QString& steps() const { return steps_; }
  const QString& email() const { return email_; }
  bool includeLogs() const { return includeLogs_; }
  bool isSubmitting() const { return isSubmitting_; }
  const std::optional<QString>& errorMessage() const { return errorMessage_; }
  const std::optional<QString>& successMessage() const { return successMessage_; }
  // The report the last submission kept on this computer, while the text that says so is shown.
  const std::optional<QString>& savedReport() const { return savedReport_; }
  const std::vector<ReportAttachment>& attachments() const { return attachments_; }

  // The form's edits (ignored while submitting). An edit of the summary clears a shown error.
  void setReportType(ReportType type);
  void setSummary(const QString& text);
  void setDescription(const QString& text);
  void setSteps(const QString& text);
  void setEmail(const QString& text);
  void setIncludeLogs(bool on);

  // What the form shows.
  bool showsTypeSelector() const { return !isImproperShutdown_; }
  bool showsSteps() const { return reportType_ != ReportType::feedback; }
  QString title() const;
  QString intro() const;
  QString summaryHint() const;
  QString detailsHint() const;
  QString closeLabel() const;

  // Submit Report.
  QCoro::Task<void> _submit();
  // Add Files: the picker, then each picked file in order.
  QCoro::Task<void> _addAttachment();
  // The reading step of Add Files: a file over the cap is refused by its size before it is read.
  void addPickedFiles(const QStringList& paths);
  void _removeAttachment(int index);
  static QString _getContentType(const QString& extension);
  // Open Report Folder: the kept report's folder in the file manager; false when there is none or
  // it could not be opened.
  bool openSavedReportFolder() const;

  // What the operator reads of a report that was not sent.
  static QString failureText(const BugReportResult& result, const AppLocalizations& l10n);

  // The dialog is gone: results that arrive later are dropped.
  void markClosed();
  bool isClosed() const { return closed_.isCompleted(); }
  // Completes when the dialog should close by itself (2 s after the thank-you view appeared);
  // `onCloseRequested` is called then too.
  qv::OneShot<void> closeRequest() const { return closeRequest_; }
  std::function<void()> onCloseRequested;
  // Called after every change the dialog shows.
  std::function<void()> onChanged;

 private:
  void changed();
  const AppLocalizations& l10n() const { return l10n_(); }

  bool isImproperShutdown_;
  BugReportPorts ports_;
  qv::Clock& clock_;
  std::function<const AppLocalizations&()> l10n_;
  ReportType reportType_;
  QString summary_;
  QString description_;
  QString steps_;
  QString email_;
  bool includeLogs_ = true;
  bool isSubmitting_ = false;
  std::optional<QString> errorMessage_;
  std::optional<QString> successMessage_;
  std::optional<QString> savedReport_;
  std::vector<ReportAttachment> attachments_;
  qv::OneShot<void> closed_;
  qv::OneShot<void> closeRequest_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace quorvel
