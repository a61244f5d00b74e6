// Texts of the interface for enumeration values, taken from the message catalogue of the current
// view. The catalogue reaches these functions through ModelLabelTexts, so the model does not
// depend on the generated catalogue; CatalogueLabelTexts adapts any catalogue with the matching
// accessors (such as AppLocalizations) without further code. ContentFailureTexts does the same
// for the status texts of content that fails to load.
#pragma once

#include <QtCore/QString>

#include "app/core/models/model_enums.h"

namespace quorvel {

// The names are a contract with the catalogue, because CatalogueLabelTexts forwards to accessors
// spelled the same way. A new text needs a pure virtual here and a QV_FORWARD line below; without
// the second the adapter stays abstract and the convenience overloads no longer compile.
class ModelLabelTexts {
 public:
  virtual ~ModelLabelTexts() = default;
  virtual QString display_modeIndependent() const = 0;
  virtual QString display_modeMirrored() const = 0;
  virtual QString display_modeSpanned() const = 0;
  virtual QString content_typeVideo() const = 0;
  virtual QString content_typeImage() const = 0;
  virtual QString content_typeWebpage() const = 0;
  virtual QString content_fitModeFit() const = 0;
  virtual QString content_fitModeFill() const = 0;
  virtual QString content_fitModeStretch() const = 0;
  virtual QString content_fitModeFitDescription() const = 0;
  virtual QString content_fitModeFillDescription() const = 0;
  virtual QString content_fitModeStretchDescription() const = 0;
  virtual QString content_refreshNever() const = 0;
  virtual QString content_refreshEvery15Minutes() const = 0;
  virtual QString content_refreshEvery30Minutes() const = 0;
  virtual QString content_refreshEveryHour() const = 0;
  virtual QString schedule_dayEveryDay() const = 0;
  virtual QString schedule_dayMonday() const = 0;
  virtual QString schedule_dayTuesday() const = 0;
  virtual QString schedule_dayWednesday() const = 0;
  virtual QString schedule_dayThursday() const = 0;
  virtual QString schedule_dayFriday() const = 0;
  virtual QString schedule_daySaturday() const = 0;
  virtual QString schedule_daySunday() const = 0;
};

// Forwards every accessor to a catalogue object `L` whose accessors have the same names and
// return something QString can be made from.
template <typename L>
class CatalogueLabelTexts final : public ModelLabelTexts {
 public:
  // Stores a reference and copies nothing, which makes a short-lived adapter cheap enough to build
  // for a single label.
  explicit CatalogueLabelTexts(const L& l) : l_(l) {}
// The override keyword makes a misspelled name a compile error instead of a new, unused method.
// The explicit QString(...) also accepts catalogue results whose conversion to QString is
// explicit.
#define QV_FORWARD(name) \
  QString name() const override { return QString(l_.name()); }
  QV_FORWARD(display_modeIndependent)
  QV_FORWARD(display_modeMirrored)
  QV_FORWARD(display_modeSpanned)
  QV_FORWARD(content_typeVideo)
  QV_FORWARD(content_typeImage)
  QV_FORWARD(content_typeWebpage)
  QV_FORWARD(content_fitModeFit)
  QV_FORWARD(content_fitModeFill)
  QV_FORWARD(content_fitModeStretch)
  QV_FORWARD(content_fitModeFitDescription)
  QV_FORWARD(content_fitModeFillDescription)
  QV_FORWARD(content_fitModeStretchDescription)
  QV_FORWARD(content_refreshNever)
  QV_FORWARD(content_refreshEvery15Minutes)
  QV_FORWARD(content_refreshEvery30Minutes)
  QV_FORWARD(content_refreshEveryHour)
  QV_FORWARD(schedule_dayEveryDay)
  QV_FORWARD(schedule_dayMonday)
  QV_FORWARD(schedule_dayTuesday)
  QV_FORWARD(schedule_dayWednesday)
  QV_FORWARD(schedule_dayThursday)
  QV_FORWARD(schedule_dayFriday)
  QV_FORWARD(schedule_daySaturday)
  QV_FORWARD(schedule_daySunday)
#undef QV_FORWARD
 private:
  // The catalogue must outlive the adapter. The overloads below meet this: their adapter is a
  // temporary that ends with the return expression, while the caller still holds the catalogue.
  const L& l_;
};

// The status texts shown when loading content fails, one per content kind (content_kind.h).
class ContentFailureTexts {
 public:
  virtual ~ContentFailureTexts() = default;
  // The error goes in as an argument, so the catalogue text decides where it stands in the
  // sentence.
  virtual QString error_loadingVideo(const QString& error) const = 0;
  virtual QString error_loadingImage(const QString& error) const = 0;
  virtual QString error_loadingWebpage(const QString& error) const = 0;
};

// Kept apart from CatalogueLabelTexts so that a catalogue needs only the accessors of the adapter
// it is used with: one without failure texts can still supply labels.
template <typename L>
class CatalogueFailureTexts final : public ContentFailureTexts {
 public:
  explicit CatalogueFailureTexts(const L& l) : l_(l) {}
// The same macro name as above, free again after its #undef, now with the error parameter in the
// signature.
#define QV_FORWARD(name) \
  QString name(const QString& error) const override { return QString(l_.name(error)); }
  QV_FORWARD(error_loadingVideo)
  QV_FORWARD(error_loadingImage)
  QV_FORWARD(error_loadingWebpage)
#undef QV_FORWARD
 private:
  // Held by reference under the same lifetime rule as in CatalogueLabelTexts.
  const L& l_;
};

// These overloads do the work on the abstract interfaces; the templates further down wrap a plain
// catalogue and end up here.
QString displayModeLabel(DisplayMode m, const ModelLabelTexts& l10n);
QString contentTypeLabel(ContentType t, const ModelLabelTexts& l10n);
QString contentFitModeLabel(ContentFitMode f, const ModelLabelTexts& l10n);
QString contentFitModeDescription(ContentFitMode f, const ModelLabelTexts& l10n);
QString webRefreshLabel(WebRefreshInterval r, const ModelLabelTexts& l10n);
QString dayTypeLabel(DayType d, const ModelLabelTexts& l10n);
QString contentLoadFailedText(ContentType t, const QString& error, const ContentFailureTexts& l10n);

// Convenience for callers holding the catalogue itself.
template <typename L>
requires(!std::is_base_of_v<ModelLabelTexts, L>) QString displayModeLabel(DisplayMode m, const L& l) {
  // The constraint on this template stops recursion. The adapter passed here would match the
  // template exactly, which beats the derived-to-base conversion the plain overload needs, so
  // without the constraint the call would pick the template again and wrap the adapter in another
  // adapter. Since the adapter derives from ModelLabelTexts, the template drops out and the plain
  // overload is chosen.
  return displayModeLabel(m, CatalogueLabelTexts<L>(l));
}
template <typename L>
requires(!std::is_base_of_v<ModelLabelTexts, L>) QString contentTypeLabel(ContentType t, const L& l) {
  // Two indirections follow: the member pointer from contentKind selects the adapter's override,
  // and that calls the accessor of the same name on the catalogue.
  return contentTypeLabel(t, CatalogueLabelTexts<L>(l));
}
template <typename L>
requires(!std::is_base_of_v<ModelLabelTexts, L>) QString contentFitModeLabel(ContentFitMode f, const L& l) {
  return contentFitModeLabel(f, CatalogueLabelTexts<L>(l));
}
template <typename L>
requires(!std::is_base_of_v<ModelLabelTexts, L>) QString contentFitModeDescription(ContentFitMode f, const L& l) {
  return contentFitModeDescription(f, CatalogueLabelTexts<L>(l));
}
template <typename L>
requires(!std::is_base_of_v<ModelLabelTexts, L>) QString webRefreshLabel(WebRefreshInterval r, const L& l) {
  return webRefreshLabel(r, CatalogueLabelTexts<L>(l));
}
template <typename L>
requires(!std::is_base_of_v<ModelLabelTexts, L>) QString dayTypeLabel(DayType d, const L& l) {
  return dayTypeLabel(d, CatalogueLabelTexts<L>(l));
}
template <typename L>
requires(!std::is_base_of_v<ContentFailureTexts, L>) QString
    contentLoadFailedText(ContentType t, const QString& error, const L& l) {
  // The constraint here names ContentFailureTexts, the base of the adapter built on this line;
  // testing for ModelLabelTexts instead would let this template match its own adapter.
  return contentLoadFailedText(t, error, CatalogueFailureTexts<L>(l));
}

}  // namespace quorvel
