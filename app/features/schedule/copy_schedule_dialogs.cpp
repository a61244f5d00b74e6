/*
 * Builds two modal questions whose answers sit in optionals that the caller reads once the dialog
 * has closed. Each button handler stores its answer first and then calls accept(), while any other
 * way out leaves the optional empty. The texts come from the localizations found through the
 * parent, and the dialogs own their buttons, so the stored pointers are valid only as long as the
 * dialog lives.
 */
#include "app/features/schedule/copy_schedule_dialogs.h"

#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "app/core/models/model_labels.h"
#include "app/core/widgets/dialog_parts.h"
#include "app/core/widgets/display_text.h"
#include "app/l10n/app_localizations.h"

namespace quorvel {

namespace {

constexpr int kContentWidth = 340;

}  // namespace

CopyScenesDialog::CopyScenesDialog(const QString& fromLabel, const QString& toLabel, QWidget* parent)
    : QDialog(parent) {
  setObjectName("copyScenesDialog");
  const AppLocalizations& l10n = AppLocalizations::of(parent);
  setWindowTitle(l10n.schedule_copyScenesTitle());
  auto* col = new QVBoxLayout(this);
  col->addWidget(dialogTitle(l10n.schedule_copyScenesTitle(), this));
  QLabel* message = bodyLabel(l10n.schedule_copyScenesMessage(fromLabel, toLabel), this);
  message->setFixedWidth(kContentWidth);
  col->addWidget(message);
  // No is the cautious answer: it switches without copying.
  no_ = new QPushButton(buttonText(l10n.schedule_no()), this);
  no_->setObjectName("copyScenesNo");
  copy_ = new QPushButton(buttonText(l10n.schedule_copyScenes()), this);
  copy_->setObjectName("copyScenesYes");
  col->addLayout(dialogButtonRow(no_, copy_));
  connect(no_, &QPushButton::clicked, this, [this] { choose(false); });
  connect(copy_, &QPushButton::clicked, this, [this] { choose(true); });
}

// No ends in accept() as well, so the dialog code alone cannot tell it from Copy Scenes; answer()
// has to be read.
void CopyScenesDialog::choose(bool copy) {
  answer_ = copy;
  accept();
}

CopyFromDayDialog::CopyFromDayDialog(const std::vector<DayType>& offered, QWidget* parent) : QDialog(parent) {
  setObjectName("copyFromDialog");
  const AppLocalizations& l10n = AppLocalizations::of(parent);
  setWindowTitle(l10n.schedule_copyScheduleFrom());
  auto* col = new QVBoxLayout(this);
  col->addWidget(dialogTitle(l10n.schedule_copyScheduleFrom(), this));
  for (DayType day : offered) {
    auto* b = new QPushButton(buttonText(dayTypeLabel(day, l10n)), this);
    b->setObjectName("copyFromDay");
    b->setFixedWidth(kContentWidth);
    // Keeps the Enter key from picking a day.
    b->setAutoDefault(false);
    b->setStyleSheet("text-align: left; padding: 8px 12px;");
    // The day is captured by value because the loop variable is gone by the time a button is
    // clicked.
    connect(b, &QPushButton::clicked, this, [this, day] {
      chosen_ = day;
      accept();
    });
    col->addWidget(b);
    days_.push_back(b);
  }
  cancel_ = new QPushButton(buttonText(l10n.label_cancel()), this);
  cancel_->setObjectName("cancelButton");
  col->addLayout(dialogButtonRow(cancel_, nullptr));
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
}

}  // namespace quorvel
