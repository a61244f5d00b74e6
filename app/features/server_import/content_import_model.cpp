/*
 * Turns progress records, clock readings and a final result into the texts of an import dialog.
 * onProgress replaces the counts and totals, tick moves the elapsed time alone, and finish puts
 * the result's figures in their place, after which filesLine changes its wording. Times are
 * differences from the start given to the constructor, so the caller must read the same clock
 * throughout.
 */
#include "app/features/server_import/content_import_model.h"

#include <QtCore/QStringList>
#include <cmath>

#include "app/core/widgets/display_text.h"
#include "app/l10n/app_localizations.h"

namespace quorvel {

QString formatImportBytes(int64_t n) {
  if (n < 1024) return QString::number(n) + " B";
  // The division is done in floating point to keep the decimal: 1536 bytes read "1.5 KB".
  if (n < 1048576) return QString::number(double(n) / 1024.0, 'f', 1) + " KB";
  if (n < 1073741824) return QString::number(double(n) / 1048576.0, 'f', 1) + " MB";
  return QString::number(double(n) / 1073741824.0, 'f', 1) + " GB";
}

QString formatImportDuration(int64_t ms, const AppLocalizations& l10n) {
  const int64_t minutes = ms / 60'000;
  // Milliseconds are dropped, not rounded: 65,900 ms is 1 minute and 65 - 60 = 5 seconds, padded
  // to "05".
  const int64_t seconds = ms / 1000 - 60 * minutes;
  if (minutes < 1) return l10n.status_elapsedSeconds(seconds);
  return l10n.status_elapsedMinutesSeconds(minutes, QString::number(seconds).rightJustified(2, '0'));
}

std::optional<int64_t> estimateRemainingMs(int64_t elapsedMs, double fraction) {
  // Written as a negated range so that a fraction that is not a number is turned away too.
  if (elapsedMs < 2000 || !(fraction > 0.0 && fraction < 1.0)) return std::nullopt;
  const double e = double(elapsedMs);
  // Assumes the rest goes at the average pace so far: 10,000 ms at 0.25 means 40,000 ms in all, so
  // 30,000 are left.
  const double remaining = e / fraction - e;
  if (!(remaining > 0.0)) return std::nullopt;
  return int64_t(std::llround(remaining));
}

QString importFailureReasonText(const ContentImportFailure& f, const AppLocalizations& l10n) {
  using R = ContentImportFailureReason;
  switch (f.reason) {
    case R::refused: return l10n.dialog_importFailRefused(httpStatusText(f.statusCode));
    case R::unreachable: return l10n.dialog_importFailUnreachable();
    case R::connectionClosed: return l10n.dialog_importFailConnectionClosed();
    case R::timedOut: return l10n.dialog_importFailTimedOut();
    // Both size faults share one text, so the operator is not told which way the size differed.
    case R::longerThanListed:
    case R::shorterThanListed: return l10n.dialog_importFailSizeMismatch();
    case R::badAnswer: return l10n.dialog_importFailBadAnswer();
    case R::noSpace: return l10n.dialog_importFailNoSpace();
    case R::writeFailed: return l10n.dialog_importFailWriteFailed();
    case R::noFileName: return l10n.dialog_importFailNoFileName();
  }
  // Reached only by a value that no case above names; the function still has to return a text.
  return l10n.dialog_importFailWriteFailed();
}

ContentImportModel::ContentImportModel(int totalFiles, int64_t totalBytes, int64_t startMs)
    : totalFiles_(totalFiles), totalBytes_(totalBytes), startMs_(startMs) {}

void ContentImportModel::onProgress(const ContentImportProgress& p, int64_t nowMs) {
  if (cancelled_) return;
  filesDone_ = p.completedFiles;
  totalFiles_ = p.totalFiles;
  bytesDone_ = p.downloadedBytes;
  totalBytes_ = p.totalBytes;
  fraction_ = p.fraction;
  currentFile_ = p.currentFile;
  elapsedMs_ = nowMs - startMs_;
}

// The fraction stays as it was, so the estimate grows while no progress arrives: at 0.5 it is 10 s
// after 10 s, and 12 s after 12 s.
void ContentImportModel::tick(int64_t nowMs) { elapsedMs_ = nowMs - startMs_; }

void ContentImportModel::finish(const ContentImportResult& result) {
  finished_ = true;
  filesDone_ = result.filesDownloaded;
  filesSkipped_ = result.filesSkipped;
  filesFailed_ = result.filesFailed;
  // The bar shows how much of the listed content arrived: a failed file is not done.
  bytesDone_ = result.bytesDownloaded;
  // With no listed bytes there is nothing to divide by: the bar is then full, or empty if a file
  // failed. Otherwise 750 bytes of 1000 give 0.75.
  fraction_ = totalBytes_ < 1 ? (filesFailed_ > 0 ? 0.0 : 1.0) : double(bytesDone_) / double(totalBytes_);
  currentFile_.reset();
  failures_ = result.failures;
}

// ContentImportDialog::cancel stops at false, which keeps a second press from running its callback
// again.
bool ContentImportModel::cancel() {
  if (cancelled_) return false;
  cancelled_ = true;
  return true;
}

QString ContentImportModel::filesLine(const AppLocalizations& l10n) const {
  if (!finished_) return l10n.dialog_downloadingFiles(filesDone_, totalFiles_);
  QStringList parts{l10n.status_filesDownloaded(filesDone_)};
  if (filesSkipped_ > 0) parts << l10n.status_skippedCount(filesSkipped_);
  if (filesFailed_ > 0) parts << l10n.status_failedCount(filesFailed_);
  return parts.join(l10n.label_listSeparator());
}

std::optional<QString> ContentImportModel::currentFileName() const {
  if (!currentFile_) return std::nullopt;
  return lastPathComponent(*currentFile_);
}

QString ContentImportModel::elapsedLine(const AppLocalizations& l10n) const {
  return l10n.dialog_elapsed(formatImportDuration(elapsedMs_, l10n));
}

QString ContentImportModel::remainingLine(const AppLocalizations& l10n) const {
  const std::optional<int64_t> left = estimateRemainingMs(elapsedMs_, fraction_);
  return left ? l10n.dialog_remaining(formatImportDuration(*left, l10n)) : l10n.dialog_estimating();
}

// Sizes are isolated left to right: "293.6 KB" keeps its order inside a right-to-left sentence.
QString ContentImportModel::bytesLine(const AppLocalizations& l10n) const {
  return l10n.dialog_bytesProgress(leftToRight(formatImportBytes(bytesDone_)),
                                   leftToRight(formatImportBytes(totalBytes_)));
}

}  // namespace quorvel

namespace quorvel {

// Counts the stored failures, not filesFailed_, so the heading agrees with the number of lines
// failureLines returns.
QString ContentImportModel::failuresHeading(const AppLocalizations& l10n) const {
  return l10n.dialog_importFailedFiles(static_cast<qint64>(failures_.size()));
}

std::vector<QString> ContentImportModel::failureLines(const AppLocalizations& l10n) const {
  std::vector<QString> out;
  out.reserve(failures_.size());
  for (const ContentImportFailure& f : failures_) {
    // The name is isolated: a right-to-left sentence neither reorders it nor takes its punctuation.
    // It is shown whole: it is a file name already, and a refused one carries its control
    // characters as escapes ("clip\u000Aline.mp4"), whose backslashes separate nothing.
    out.push_back(l10n.dialog_importFailedFile(isolated(f.file), importFailureReasonText(f, l10n)));
  }
  return out;
}

}  // namespace quorvel
