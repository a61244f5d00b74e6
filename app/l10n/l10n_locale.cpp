/*
 * Turns locale names into the three-part L10nLocale and rewrites deprecated codes. Text enters
 * through parse(), which only cuts it up; fromQLocale() builds on parse() and fills in what the
 * platform's short name omits. Case and outdated codes are settled separately by
 * canonicalLocale(), so callers that compare locales field by field need to pass through it first.
 * No function here keeps state between calls.
 */
#include "app/l10n/l10n_locale.h"

#include <QtCore/QStringList>

namespace quorvel {

namespace {

struct Pair {
  const char* from;
  const char* to;
};

// Deprecated language subtags and their preferred values (IANA language subtag registry).
// Only "mo" -> "ro", "in" -> "id" and "iw" -> "he" reach a catalogue; the others keep stored
// choices canonical.
constexpr Pair kLanguageAliases[] = {
    {"in", "id"},   {"iw", "he"},   {"ji", "yi"},   {"jw", "jv"},   {"mo", "ro"},   {"aam", "aas"}, {"adp", "dz"},
    {"aue", "ktz"}, {"ayx", "nun"}, {"bgm", "bcg"}, {"bjd", "drl"}, {"ccq", "rki"}, {"cjr", "mom"}, {"cka", "cmr"},
    {"cmk", "xch"}, {"coy", "pij"}, {"cqu", "quh"}, {"drh", "khk"}, {"drw", "prs"}, {"gav", "dev"}, {"gfx", "vaj"},
    {"ggn", "gvr"}, {"gti", "nyc"}, {"guv", "duz"}, {"hrr", "jal"}, {"ibi", "opa"}, {"ilw", "gal"}, {"jeg", "oyb"},
    {"kgc", "tdf"}, {"kgh", "kml"}, {"koj", "kwv"}, {"krm", "bmf"}, {"ktr", "dtp"}, {"kvs", "gdj"}, {"kwq", "yam"},
    {"kxe", "tvd"}, {"kzj", "dtp"}, {"kzt", "dtp"}, {"lii", "raq"}, {"lmm", "rmx"}, {"meg", "cir"}, {"mst", "mry"},
    {"mwj", "vaj"}, {"myt", "mry"}, {"nad", "xny"}, {"ncp", "kdz"}, {"nnx", "ngv"}, {"nts", "pij"}, {"oun", "vaj"},
    {"pcr", "adx"}, {"pmc", "huw"}, {"pmu", "phr"}, {"ppa", "bfy"}, {"ppr", "lcq"}, {"pry", "prt"}, {"puz", "pub"},
    {"sca", "hle"}, {"skk", "oyb"}, {"tdu", "dtp"}, {"thc", "tpo"}, {"thx", "oyb"}, {"tie", "ras"}, {"tkk", "twm"},
    {"tlw", "weo"}, {"tmp", "tyj"}, {"tne", "kak"}, {"tnf", "prs"}, {"tsf", "taj"}, {"uok", "ema"}, {"xba", "cax"},
    {"xia", "acn"}, {"xkh", "waw"}, {"xsj", "suj"}, {"ybd", "rki"}, {"yma", "lrr"}, {"ymt", "mtm"}, {"yos", "zom"},
    {"yuu", "yug"},
};

// Keys must be upper case, because canonicalCountryCode() raises its input before comparing.
constexpr Pair kCountryAliases[] = {
    {"BU", "MM"}, {"DD", "DE"}, {"FX", "FR"}, {"TP", "TL"}, {"YD", "YE"}, {"ZR", "CD"},
};

}  // namespace

QString L10nLocale::toString() const {
  QString s = language;
  if (!script.isEmpty()) s += QLatin1Char('_') + script;
  if (!country.isEmpty()) s += QLatin1Char('_') + country;
  return s;
}

// "zh-Hant-TW" becomes "zh_Hant_TW" and then zh, Hant, TW; "pt_BR" has no four-character second
// part, so BR is the country. Nothing is validated and case is kept. Blank text splits into one
// empty part and gives an empty language, which callers have to test for.
L10nLocale L10nLocale::parse(const QString& text) {
  QString t = text.trimmed();
  t.replace(QLatin1Char('-'), QLatin1Char('_'));
  const QStringList parts = t.split(QLatin1Char('_'));
  L10nLocale l;
  if (parts.isEmpty()) return l;
  l.language = parts[0];
  int next = 1;
  if (parts.size() > next && parts[next].size() == 4) {
    l.script = parts[next];
    ++next;
  }
  if (parts.size() > next) l.country = parts[next];
  return l;
}

L10nLocale L10nLocale::fromQLocale(const QLocale& locale) {
  // QLocale::name() gives "lang_COUNTRY"; the script is the locale's own, also where the name
  // leaves it out because it is the usual one there (Serbian in Montenegro is Latin).
  L10nLocale l = parse(locale.bcp47Name());
  // The BCP 47 name is the shortest one that identifies the locale, so Brazilian Portuguese can
  // arrive as plain "pt". The longer name() still holds "pt_BR", from which BR is taken. A name
  // without "_" leaves the country empty.
  if (l.country.isEmpty()) {
    const QString name = locale.name();
    const int us = name.indexOf(QLatin1Char('_'));
    if (us > 0) l.country = name.mid(us + 1);
  }
  if (l.script.isEmpty() && locale.script() != QLocale::AnyScript) l.script = QLocale::scriptToCode(locale.script());
  return l;
}

// Replacement is a single step: the result is not looked up again, so the target of an entry must
// not itself be a deprecated code.
QString canonicalLanguageCode(const QString& language) {
  const QString lower = language.toLower();
  for (const auto& a : kLanguageAliases)
    if (lower == QLatin1String(a.from)) return QString::fromLatin1(a.to);
  return lower;
}

QString canonicalCountryCode(const QString& country) {
  const QString upper = country.toUpper();
  for (const auto& a : kCountryAliases)
    if (upper == QLatin1String(a.from)) return QString::fromLatin1(a.to);
  return upper;
}

L10nLocale canonicalLocale(const L10nLocale& locale) {
  L10nLocale l = locale;
  l.language = canonicalLanguageCode(l.language);
  if (!l.country.isEmpty()) l.country = canonicalCountryCode(l.country);
  return l;
}

}  // namespace quorvel
