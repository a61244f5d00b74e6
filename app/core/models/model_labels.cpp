/*
 * Turns enumeration values into interface texts by calling the matching accessor on the text
 * source the caller passes in. Display mode, fit mode, refresh interval and day type are chosen by
 * a switch, while content type goes through a member pointer held in the record that contentKind
 * returns. Nothing is stored between calls, so a label follows whichever catalogue stands behind
 * the argument.
 */
#include "app/core/models/model_labels.h"

#include "app/core/models/content_kind.h"

namespace quorvel {

QString displayModeLabel(DisplayMode m, const ModelLabelTexts& l) {
  switch (m) {
    case DisplayMode::independent: return l.display_modeIndependent();
    case DisplayMode::mirrored: return l.display_modeMirrored();
    case DisplayMode::spanned: return l.display_modeSpanned();
  }
  // Reached only when m equals none of the enumerators above, for example after a cast from an
  // integer; the caller then gets a null QString. The switch has no default, so a compiler that
  // checks enum switches can point out an enumerator added later.
  return {};
}

// Calling through the member pointer still dispatches virtually, so the override of the object
// behind l supplies the text.
QString contentTypeLabel(ContentType t, const ModelLabelTexts& l) { return (l.*contentKind(t).label)(); }

QString contentLoadFailedText(ContentType t, const QString& error, const ContentFailureTexts& l) {
  return (l.*contentKind(t).loadFailedText)(error);
}

QString contentFitModeLabel(ContentFitMode f, const ModelLabelTexts& l) {
  switch (f) {
    case ContentFitMode::fit: return l.content_fitModeFit();
    case ContentFitMode::fill: return l.content_fitModeFill();
    case ContentFitMode::stretch: return l.content_fitModeStretch();
  }
  return {};
}

QString contentFitModeDescription(ContentFitMode f, const ModelLabelTexts& l) {
  switch (f) {
    case ContentFitMode::fit: return l.content_fitModeFitDescription();
    case ContentFitMode::fill: return l.content_fitModeFillDescription();
    case ContentFitMode::stretch: return l.content_fitModeStretchDescription();
  }
  return {};
}

QString webRefreshLabel(WebRefreshInterval r, const ModelLabelTexts& l) {
  switch (r) {
    case WebRefreshInterval::never: return l.content_refreshNever();
    case WebRefreshInterval::fifteenMinutes: return l.content_refreshEvery15Minutes();
    case WebRefreshInterval::thirtyMinutes: return l.content_refreshEvery30Minutes();
    case WebRefreshInterval::oneHour: return l.content_refreshEveryHour();
  }
  return {};
}

QString dayTypeLabel(DayType d, const ModelLabelTexts& l) {
  switch (d) {
    case DayType::everyDay: return l.schedule_dayEveryDay();
    case DayType::monday: return l.schedule_dayMonday();
    case DayType::tuesday: return l.schedule_dayTuesday();
    case DayType::wednesday: return l.schedule_dayWednesday();
    case DayType::thursday: return l.schedule_dayThursday();
    case DayType::friday: return l.schedule_dayFriday();
    case DayType::saturday: return l.schedule_daySaturday();
    case DayType::sunday: return l.schedule_daySunday();
  }
  return {};
}

}  // namespace quorvel
