/*
 * Turns form edits into a report submission and its outcome, reaching services only through the
 * ports handed to the constructor. Setters store the text as typed; _submit trims it into locals,
 * sets isSubmitting_ so that edits and a second run are refused, awaits the ports, and leaves
 * either an error, perhaps with the path of a kept report, or a success text followed by a timed
 * close request. After an await, both coroutines test alive_ through a weak pointer and then
 * closed_ before they use members again. changed() tells the view to read the state again; edits
 * of plain text alone do not call it.
 */
#include "app/features/dialogs/bug_report_model.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <stdexcept>

#include "app/core/utils/error_text.h"
#include "app/core/widgets/display_text.h"
#include "app/l10n/app_localizations.h"
#include "app/l10n/write_error_reason.h"
#include "engine/clock.h"
#include "engine/log.h"

namespace quorvel {

// An improper shutdown fixes the type to crash here, and setReportType refuses to change it later.
// The arguments have already been moved when the body runs, so the checks below look at the
// members, not the parameters.
BugReportModel::BugReportModel(bool isImproperShutdown, std::optional<QString> prefilledDescription,
                               BugReportPorts ports, qv::Clock& clock, std::function<const AppLocalizations&()> l10n)
    : isImproperShutdown_(isImproperShutdown),
      ports_(std::move(ports)),
      clock_(clock),
      l10n_(std::move(l10n)),
      reportType_(isImproperShutdown ? ReportType::crash : ReportType::bug),
      description_(prefilledDescription.value_or(QString())) {
  auto need = [](bool present, const char* name) {
    if (!present) throw std::invalid_argument(std::string("BugReportModel: missing port ") + name);
  };
  // These checks must come before storedEmail is called below: calling an empty std::function
  // throws std::bad_function_call, which would not name the port.
  need(bool(ports_.submitReport), "submitReport");
  need(bool(ports_.storedEmail), "storedEmail");
  need(bool(ports_.storeEmail), "storeEmail");
  need(bool(ports_.pickFiles), "pickFiles");
  need(bool(ports_.openUrl), "openUrl");
  need(bool(l10n_), "l10n");
  if (std::optional<std::string> stored = ports_.storedEmail(); stored && !stored->empty())
    email_ = QString::fromStdString(*stored);
}

BugReportModel::~BugReportModel() { markClosed(); }

void BugReportModel::changed() {
  if (onChanged) onChanged();
}

void BugReportModel::setReportType(ReportType type) {
  // An unclean end keeps its crash type; the selector offers bug and feedback only.
  if (isSubmitting_ || isImproperShutdown_ || type == ReportType::crash || type == reportType_) return;
  reportType_ = type;
  changed();
}

void BugReportModel::setSummary(const QString& text) {
  if (isSubmitting_) return;
  summary_ = text;
  // The kept report's path belongs to the error text, so both go together. With no error shown,
  // typing notifies nobody.
  if (errorMessage_) {
    errorMessage_.reset();
    savedReport_.reset();
    changed();
  }
}

void BugReportModel::setDescription(const QString& text) {
  if (!isSubmitting_) description_ = text;
}

void BugReportModel::setSteps(const QString& text) {
  if (!isSubmitting_) steps_ = text;
}

void BugReportModel::setEmail(const QString& text) {
  if (!isSubmitting_) email_ = text;
}

void BugReportModel::setIncludeLogs(bool on) {
  if (isSubmitting_ || includeLogs_ == on) return;
  includeLogs_ = on;
  changed();
}

QString BugReportModel::title() const {
  if (isImproperShutdown_) return l10n().dialog_unexpectedShutdownTitle();
  if (reportType_ == ReportType::feedback) return l10n().dialog_sendFeedbackTitle();
  return l10n().dialog_reportIssueTitle();
}

QString BugReportModel::intro() const {
  return isImproperShutdown_ ? l10n().dialog_unexpectedShutdownIntro() : l10n().dialog_bugReportIntro();
}

QString BugReportModel::summaryHint() const {
  return reportType_ == ReportType::feedback ? l10n().dialog_feedbackSummaryHint() : l10n().dialog_bugSummaryHint();
}

QString BugReportModel::detailsHint() const {
  if (isImproperShutdown_) return l10n().dialog_crashDetailsHint();
  return reportType_ == ReportType::feedback ? l10n().dialog_feedbackDetailsHint() : l10n().dialog_bugDetailsHint();
}

QString BugReportModel::closeLabel() const {
  return isImproperShutdown_ ? l10n().label_notNow() : l10n().label_cancel();
}

QCoro::Task<void> BugReportModel::_submit() {
  // successMessage_ stays set after a report was sent, so this model sends no second one, although
  // isSubmitting_ is already false again during the thank-you wait.
  if (isSubmitting_ || successMessage_ || isClosed()) co_return;
  const QString summary = summary_.trimmed();
  const QString details = description_.trimmed();
  const QString steps = steps_.trimmed();
  const QString email = email_.trimmed();
  // Steps or an e-mail address alone do not make a report. A summary of three blanks trims to
  // empty and, without details, ends here before a port is called.
  if (summary.isEmpty() && details.isEmpty()) {
    errorMessage_ = l10n().error_bugReportEmpty();
    changed();
    co_return;
  }
  // Set before the first await, because the form can still receive events while this coroutine is
  // suspended.
  isSubmitting_ = true;
  errorMessage_.reset();
  savedReport_.reset();
  changed();
  std::weak_ptr<bool> alive = alive_;

  // The address is stored before the report is sent, so a failed submission does not lose it. An
  // empty field skips the call and leaves the stored address alone.
  if (!email.isEmpty()) {
    co_await ports_.storeEmail(email.toStdString());
    // The order matters: once the model is destroyed, lock() gives null and the short circuit
    // keeps isClosed() from reading a member that is gone.
    if (!alive.lock() || isClosed()) co_return;
  }

  BugReportInput input;
  if (!attachments_.empty()) input.attachments = attachments_;
  // The description is filled even when only the summary was typed: summary "No sound" with empty
  // details sends "No sound" as both description and summary.
  input.description = (details.isEmpty() ? summary : details).toStdString();
  if (!email.isEmpty()) input.email = email.toStdString();
  input.includeLogs = includeLogs_;
  input.reportType = reportType_;
  if (!steps.isEmpty()) input.stepsToReproduce = steps.toStdString();
  if (!summary.isEmpty()) input.summary = summary.toStdString();
  BugReportResult result;
  try {
    result = co_await ports_.submitReport(std::move(input));
  } catch (...) {
    // The service answers every failure as a result; anything else still ends the busy state.
    qv::Log::console("BugReportService: Error submitting report: " + errorText(std::current_exception()));
    result = BugReportResult{};
  }
  if (!alive.lock() || isClosed()) co_return;

  // Cleared on success and failure alike; after a failure the form is editable again and the same
  // text can be submitted once more.
  isSubmitting_ = false;
  if (!result.success) {
    errorMessage_ = failureText(result, l10n());
    savedReport_ = result.savedReport;
    changed();
    co_return;
  }
  successMessage_ = l10n().status_bugReportSuccess();
  changed();
  co_await qv::delay(clock_, kThankYouMs);
  if (!alive.lock() || isClosed()) co_return;
  // A dialog closed during the wait has already returned above, so the request is made only while
  // it is still open. The callback comes last and no member is used after it.
  closeRequest_.complete();
  if (onCloseRequested) onCloseRequested();
}

QCoro::Task<void> BugReportModel::_addAttachment() {
  if (isSubmitting_) co_return;
  std::weak_ptr<bool> alive = alive_;
  QStringList picked;
  // Built before the await: a braced list inside a coroutine's await expression does not compile.
  QStringList extensions{"png", "jpg", "jpeg", "gif", "webp", "txt", "log"};
  try {
    picked = co_await ports_.pickFiles(std::move(extensions));
  } catch (...) {
    // A picker failure is logged without an error text in the form. This path uses no member, so
    // it can return before the alive test.
    qv::Log::console("File picker error: " + errorText(std::current_exception()));
    co_return;
  }
  if (!alive.lock() || isClosed()) co_return;
  addPickedFiles(picked);
}

// Handles the files in order and notifies after each attachment or size refusal. An oversized file
// is skipped and the next one is tried, while an open or read failure ends the loop; files
// attached before that stay. With several oversized files, errorMessage_ names the last one.
void BugReportModel::addPickedFiles(const QStringList& paths) {
  for (const QString& path : paths) {
    const QFileInfo info(path);
    const QString name = info.fileName();
    // The size decides before anything is read: a huge file is never loaded.
    if (info.size() > kAttachmentCapBytes) {
      errorMessage_ = l10n().error_fileTooLarge(name);
      changed();
      continue;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
      qv::Log::console("Could not read attachment " + path.toStdString() + ": " + file.errorString().toStdString());
      return;
    }
    // One byte more than the cap tells a file that grew since its size was read.
    QByteArray bytes = file.read(kAttachmentCapBytes + 1);
    // read() returns an empty array for an empty file as well as on failure, so only the error
    // state tells them apart. An empty file is attached with zero bytes.
    if (file.error() != QFileDevice::NoError) {
      qv::Log::console("Could not read attachment " + path.toStdString() + ": " + file.errorString().toStdString());
      return;
    }
    // A file of exactly 5,242,880 bytes passes; reading 5,242,881 proves it is over the cap,
    // however much more it holds.
    if (bytes.size() > kAttachmentCapBytes) {
      errorMessage_ = l10n().error_fileTooLarge(name);
      changed();
      continue;
    }
    // Only the part after the last dot counts: "trace.old.log" gives "log", and "README" gives an
    // empty extension.
    const QString extension = name.contains('.') ? name.section('.', -1) : QString();
    attachments_.push_back({name.toStdString(), std::move(bytes), _getContentType(extension).toStdString()});
    changed();
  }
}

void BugReportModel::_removeAttachment(int index) {
  // An index outside the list changes nothing and notifies nobody. Later attachments move down by
  // one after a removal, so indexes held from before it no longer fit.
  if (isSubmitting_ || index < 0 || size_t(index) >= attachments_.size()) return;
  attachments_.erase(attachments_.begin() + index);
  changed();
}

// Case is ignored, so "JPG" gives image/jpeg. An unknown or empty extension gets the general
// binary type.
QString BugReportModel::_getContentType(const QString& extension) {
  const QString e = extension.toLower();
  if (e == "png") return "image/png";
  if (e == "jpg" || e == "jpeg") return "image/jpeg";
  if (e == "gif") return "image/gif";
  if (e == "webp") return "image/webp";
  if (e == "txt" || e == "log") return "text/plain";
  return "application/octet-stream";
}

bool BugReportModel::openSavedReportFolder() const {
  if (!savedReport_) return false;
  // absolutePath() drops the file name: a report at /tmp/reports/a.txt opens /tmp/reports.
  return ports_.openUrl(QUrl::fromLocalFile(QFileInfo(*savedReport_).absolutePath()));
}

// Picks one sentence by the kind of failure. Where a local copy matters, notSaved is tested before
// savedReport, so a failed save is what the user reads about. A case that breaks has no detail to
// fill its own sentence and ends at the general text at the bottom; unreachable has its own
// fallback instead.
QString BugReportModel::failureText(const BugReportResult& result, const AppLocalizations& l10n) {
  using Failure = BugReportResult::Failure;
  // This helper and notSavedPath dereference result.notSaved, so call them only after testing that
  // it is set.
  auto notSavedReason = [&]() {
    const LocalSaveFailure& f = *result.notSaved;
    return writeErrorReason(f.error, l10n);
  };
  auto notSavedPath = [&]() { return leftToRight(result.notSaved->path); };
  // A sentence that names where the report is (or could not go): right to left, its full stop or
  // colon stands apart from the path it follows.
  auto kept = [&](const QString& sentence) { return apartFromLeftToRightRuns(sentence, l10n.layoutDirection()); };
  switch (result.failure) {
    case Failure::none: break;
    case Failure::notPrepared: return l10n.error_bugReportNotPrepared(QString::fromStdString(result.detail));
    case Failure::notConfigured:
      if (result.notSaved) return kept(l10n.error_bugReportNotConfiguredNotSaved(notSavedPath(), notSavedReason()));
      if (result.savedReport) return kept(l10n.error_bugReportNotConfigured(leftToRight(*result.savedReport)));
      break;
    case Failure::unreachable:
      if (result.notSaved) return kept(l10n.error_bugReportNotSaved(notSavedPath(), notSavedReason()));
      if (result.savedReport) return kept(l10n.error_bugReportUnreachableSaved(leftToRight(*result.savedReport)));
      return l10n.error_couldNotReachServer();
    case Failure::serverStatus: return l10n.error_bugReportServerError(result.status);
    case Failure::refused:
      // The service's own words, as it sent them.
      if (!result.detail.empty()) return l10n.error_bugReportRefused(isolated(QString::fromStdString(result.detail)));
      break;
  }
  return l10n.error_bugReportSubmitFailed();
}

void BugReportModel::markClosed() { closed_.complete(); }

}  // namespace quorvel
