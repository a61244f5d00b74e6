// The message catalogue: every text the interface shows, one accessor per message.
//
// One catalogue class per locale (AppLocalizationsAr ... AppLocalizationsZhTw, declared in the
// generated "l10n_gen/app_localizations_locales.h"); each is a thin class over a constant
// string table generated from app/l10n/locales/<tag>.json, so the accessors are plain lookups
// by message index and texts with placeholders are built by one shared routine.
// Catalogues are immutable and may be shared freely; views reach theirs through
// AppLocalizations::of(widget), which reads the localisation scope of the widget's window.
#pragma once

#include <QtCore/QString>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/l10n/l10n_table.h"

class QObject;

namespace quorvel {

namespace l10ndata {

// One argument of a message: an integer (written in plain ASCII decimal) or a text.
struct Arg {
  Arg(qint64 v) : isInt(true), i(v) {}
  Arg(int v) : isInt(true), i(v) {}
  Arg(const QString& v) : isInt(false), s(&v) {}
  bool isInt;
  qint64 i = 0;
  const QString* s = nullptr;
};

// What the schema says of each message, in schema order.
struct MessageInfo {
  const char* key;
  const char* params;  // one letter per placeholder, in argument order: 'i' integer, 't' text
  int pluralIndex;     // index among the counted messages, or -1
  int countArg;        // the count's argument index, or -1
};

extern const int kMessageCount;
extern const int kPluralMessageCount;
extern const MessageInfo kMessageInfo[];

// The plural category (0 zero ... 5 other) of a whole count under the CLDR cardinal rules of
// a locale, from ICU.
int pluralCategory(const char* localeTag, qint64 n);

// The form a counted message uses for n: exact 0, 1 and 2 first when supplied, then the
// locale's category; a missing two falls back to few, every other missing form to other.
int choosePluralForm(int category, qint64 n, const bool supplied[6]);

}  // namespace l10ndata

class AppLocalizations;

namespace l10ndata {

// The generated registry of the catalogue classes, in the order of their tags.
struct LocaleEntry {
  const char* tag;
  const char* className;
  const LocaleTable* table;
  std::unique_ptr<AppLocalizations> (*make)();
};
extern const LocaleEntry kLocales[];
extern const int kLocaleCount;

}  // namespace l10ndata

// Raised by AppLocalizations::of when no catalogue is in scope (a programming error).
class LocalizationScopeError : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

class AppLocalizations {
 public:
  virtual ~AppLocalizations();
  AppLocalizations(const AppLocalizations&) = delete;
  AppLocalizations& operator=(const AppLocalizations&) = delete;

  // The canonical name of the catalogue's locale ("en", "sr_Latn", "zh_TW", ...).
  const QString localeName;

  // The catalogue of the nearest localisation scope enclosing `context` (the widget itself or
  // one of its ancestors). Throws LocalizationScopeError when none encloses it.
  static const AppLocalizations& of(const QObject* context);

  // Whether the catalogue's language is written right to left.
  bool isRightToLeft() const { return table_->rightToLeft; }
  // The direction the interface is laid out in for the catalogue's language.
  Qt::LayoutDirection layoutDirection() const { return isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight; }

  // A message by its index in the schema order, with its arguments in order (generic access for
  // tests and diagnostics; views call the named accessors). Empty for a bad index or arguments.
  QString messageAt(int messageIndex, const std::vector<l10ndata::Arg>& args = {}) const;

#include "l10n_gen/app_localizations_accessors.inc"

 protected:
  AppLocalizations(const char* tag, const l10ndata::LocaleTable& table);

 private:
  QString fixedText(int msg) const;
  QString format(int msg, std::initializer_list<l10ndata::Arg> args) const;
  QString formatPlural(int msg, int pluralIndex, int countArg, std::initializer_list<l10ndata::Arg> args) const;
  QString pluralText(int msg, int pluralIndex, int countArg, const l10ndata::Arg* args, size_t argc) const;

  const l10ndata::LocaleTable* table_;
};

}  // namespace quorvel
