/*
 * Builds the interface's texts from a locale's constant string table. A message without arguments
 * is a view of the table's own characters; one with arguments is written by expand, which swaps
 * control-character marks for the arguments. A counted message goes through pluralText: the count
 * gives a category from ICU, the category and the supplied forms pick one form, and expand writes
 * that form into the message. The changing state here is the mutex-guarded cache of plural rules,
 * shared by all catalogues.
 */
#include "app/l10n/app_localizations.h"

#include <unicode/locid.h>
#include <unicode/plurrule.h>
#include <unicode/unistr.h>

#include <QtCore/QObject>
#include <QtCore/QVariant>
#include <map>
#include <mutex>
#include <string>

#include "app/l10n/localization_scope.h"

namespace quorvel {

namespace l10ndata {

namespace {

constexpr char16_t kArgMark = 0x0001;
constexpr char16_t kSlotMark = 0x0002;

QString raw(const Text& t) {
  // The tables are static constants: wrap them without copying.
  return QString::fromRawData(reinterpret_cast<const QChar*>(t.s), t.n);
}

void appendArg(QString& out, const Arg& a) {
  if (a.isInt)
    out += QString::number(a.i);  // plain ASCII decimal, no grouping, in every locale
  else
    out += *a.s;
}

// Expands a pattern; `slot` (may be null) replaces the plural-form mark.
void expand(QString& out, const Text& pattern, const Arg* args, size_t argc, const Text* slot) {
  for (int i = 0; i < pattern.n; ++i) {
    char16_t c = pattern.s[i];
    if (c == kArgMark && i + 1 < pattern.n) {
      // The character after the mark is the argument's index as a digit: '1' picks args[1]. A
      // character below '0' gives a negative difference, which turns into a huge size_t, so the
      // single test below drops it along with indexes past the end.
      size_t idx = static_cast<size_t>(pattern.s[++i] - u'0');
      if (idx < argc) appendArg(out, args[idx]);
    } else if (c == kSlotMark) {
      // The form may hold argument marks of its own, so it gets the same arguments. The null slot
      // stops the recursion at one level: a slot mark inside a form writes nothing.
      if (slot) expand(out, *slot, args, argc, nullptr);
    } else {
      out += QChar(c);
    }
  }
}

const icu::PluralRules* rulesFor(const char* tag) {
  static std::mutex mutex;
  static std::map<std::string, std::unique_ptr<icu::PluralRules>> cache;
  std::lock_guard<std::mutex> lock(mutex);
  auto it = cache.find(tag);
  if (it != cache.end()) return it->second.get();
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::PluralRules> rules(icu::PluralRules::forLocale(icu::Locale(tag), status));
  if (U_FAILURE(status)) rules.reset();
  // A failed load is cached as null too, so it is not tried again for that tag. Entries are never
  // erased, which keeps the returned pointer valid after the lock is released.
  return cache.emplace(tag, std::move(rules)).first->second.get();
}

}  // namespace

int pluralCategory(const char* localeTag, qint64 n) {
  const icu::PluralRules* rules = rulesFor(localeTag);
  if (!rules) return 5;
  icu::UnicodeString kw = rules->select(static_cast<double>(n < 0 ? -n : n));
  static const char16_t* const names[6] = {u"zero", u"one", u"two", u"few", u"many", u"other"};
  for (int i = 0; i < 6; ++i)
    if (kw == icu::UnicodeString(names[i])) return i;
  return 5;
}

// English puts 0 in the category other, yet a supplied zero form wins here. Category 4 without a
// many form gives 5, returned without a look at supplied: if that form is absent too, the slot is
// left empty.
int choosePluralForm(int category, qint64 n, const bool supplied[6]) {
  if (n == 0 && supplied[0]) return 0;
  if (n == 1 && supplied[1]) return 1;
  if (n == 2 && supplied[2]) return 2;
  if (category >= 0 && category < 6 && supplied[category]) return category;
  if (category == 2 && supplied[3]) return 3;
  return 5;
}

}  // namespace l10ndata

AppLocalizations::AppLocalizations(const char* tag, const l10ndata::LocaleTable& table)
    : localeName(QString::fromLatin1(tag)), table_(&table) {}

AppLocalizations::~AppLocalizations() = default;

QString AppLocalizations::fixedText(int msg) const { return l10ndata::raw(table_->texts[msg]); }

QString AppLocalizations::messageAt(int messageIndex, const std::vector<l10ndata::Arg>& args) const {
  if (messageIndex < 0 || messageIndex >= l10ndata::kMessageCount) return {};
  const l10ndata::MessageInfo& info = l10ndata::kMessageInfo[messageIndex];
  const std::string types = info.params;
  if (types.size() != args.size()) return {};
  for (size_t i = 0; i < args.size(); ++i)
    if ((types[i] == 'i') != args[i].isInt) return {};
  if (args.empty()) return fixedText(messageIndex);
  QString out;
  if (info.pluralIndex < 0) {
    l10ndata::expand(out, table_->texts[messageIndex], args.data(), args.size(), nullptr);
    return out;
  }
  return pluralText(messageIndex, info.pluralIndex, info.countArg, args.data(), args.size());
}

QString AppLocalizations::format(int msg, std::initializer_list<l10ndata::Arg> args) const {
  QString out;
  const l10ndata::Text& pattern = table_->texts[msg];
  out.reserve(pattern.n + 16 * static_cast<int>(args.size()));
  l10ndata::expand(out, pattern, args.begin(), args.size(), nullptr);
  return out;
}

QString AppLocalizations::formatPlural(int msg, int pluralIndex, int countArg,
                                       std::initializer_list<l10ndata::Arg> args) const {
  return pluralText(msg, pluralIndex, countArg, args.begin(), args.size());
}

QString AppLocalizations::pluralText(int msg, int pluralIndex, int countArg, const l10ndata::Arg* args,
                                     size_t argc) const {
  const l10ndata::PluralForms& forms = table_->plurals[pluralIndex];
  bool supplied[6];
  // A negative length marks a form the table does not supply; length 0 is a supplied form with no
  // text.
  for (int f = 0; f < 6; ++f) supplied[f] = forms.form[f].n >= 0;
  qint64 n = args[countArg].i;
  // The category must come from the language whose rules the forms follow: 3 is other in English
  // but few in Polish.
  const char* rulesTag = forms.englishRules ? "en" : table_->tag;
  int form = l10ndata::choosePluralForm(l10ndata::pluralCategory(rulesTag, n), n, supplied);
  QString out;
  l10ndata::expand(out, table_->texts[msg], args, argc, &forms.form[form]);
  return out;
}

const AppLocalizations& AppLocalizations::of(const QObject* context) {
  if (auto* catalogue = LocalizationScope::catalogueFor(context)) return *catalogue;
  throw LocalizationScopeError(
      "AppLocalizations::of: no localisation scope encloses this view; every view must lie below a "
      "window root that installs one");
}

}  // namespace quorvel
