// Typography of the catalogues from Lithuanian to Chinese (Taiwan), checked over every text of
// the real data: each locale's ellipsis rule, digits, spaces and script.
#include <QtCore/QFile>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QRegularExpression>

#include "support/qv_test.h"

namespace {

// Every text of a locale data file, counted messages as their forms joined (key → text).
std::map<QString, QString> loadTexts(const QString& tag) {
  QFile f(QString(QV_SOURCE_DIR) + "/app/l10n/locales/" + tag + ".json");
  EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << tag.toStdString();
  const QJsonObject obj = QJsonDocument::fromJson(f.readAll()).object();
  std::map<QString, QString> out;
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    if (it.key().startsWith('@')) continue;
    if (it.value().isString()) {
      out[it.key()] = it.value().toString();
    } else {
      QStringList parts;
      const QJsonObject forms = it.value().toObject();
      for (auto f2 = forms.begin(); f2 != forms.end(); ++f2) parts << f2.value().toString();
      out[it.key()] = parts.join('\n');
    }
  }
  return out;
}

enum class Ellipsis {
  asEnglish,        // the same form as the English text of the key ("..." or "…")
  characterButOne,  // "…" everywhere, "..." only in dialog_importFromServer
  character,        // "…" wherever English has an ellipsis
  midline,          // "⋯" wherever English has an ellipsis
};

struct Conventions {
  const char* tag;
  Ellipsis ellipsis;
  bool asciiDigits;
  const char* forbidden;  // characters no text may hold
};

const QString kZeroWidthAndNbsp = QString::fromUtf8("\u00A0\u200B\u200C\u200D\u202F");

const std::vector<Conventions> kConventions = {
    {"lt", Ellipsis::asEnglish, true, ""},
    {"lv", Ellipsis::asEnglish, true, ""},
    {"mr", Ellipsis::asEnglish, true, ""},
    {"nl", Ellipsis::asEnglish, true, ""},
    {"no", Ellipsis::characterButOne, true, ""},
    {"pa", Ellipsis::asEnglish, true, ""},
    {"pl", Ellipsis::asEnglish, true, "\u00A0\u200B\u200C\u200D"},
    {"pt", Ellipsis::asEnglish, true, ""},
    {"ro", Ellipsis::asEnglish, true, "\u00A0\u200B\u200C\u200D\u015F\u0163\u015E\u0162"},  // no cedilla ş ţ
    {"sl", Ellipsis::asEnglish, true, "\u00A0\u200B\u200C\u200D"},
    {"sr", Ellipsis::asEnglish, true, "\u00A0\u200B\u200C\u200D"},
    {"sr_Latn", Ellipsis::asEnglish, true, "\u00A0\u200B\u200C\u200D"},
    {"sv", Ellipsis::characterButOne, true, ""},
    {"sw", Ellipsis::asEnglish, true, ""},
    {"ta", Ellipsis::asEnglish, true, ""},
    {"te", Ellipsis::asEnglish, true, ""},
    {"th", Ellipsis::asEnglish, true, ""},
    {"tr", Ellipsis::asEnglish, true, "\u00A0\u200B\u200C\u200D"},
    {"uk", Ellipsis::asEnglish, true, "\u00A0\u200B\u200C\u200D\u2019\u02BC"},  // the apostrophe is ASCII
    {"ur", Ellipsis::asEnglish, true, ""},
    {"vi", Ellipsis::asEnglish, true, ""},
    {"zh", Ellipsis::character, true, ""},
    {"zh_TW", Ellipsis::midline, true, ""},
};

bool nonAsciiDigit(const QString& s) {
  for (QChar c : s)
    if (c.isDigit() && c.unicode() > 0x7F) return true;
  return false;
}

}  // namespace

TEST(LocaleConventions, EllipsisDigitsAndSpacesFollowEachLocalesRules) {
  const auto english = loadTexts("en");
  const QString dots = "...", ch = QString::fromUtf8("…"), midline = QString::fromUtf8("⋯");
  for (const auto& c : kConventions) {
    const auto texts = loadTexts(c.tag);
    const QString forbidden = QString::fromUtf8(c.forbidden);
    for (const auto& [key, en] : english) {
      const QString t = texts.at(key);
      const std::string where = std::string(c.tag) + " " + key.toStdString() + ": " + t.toStdString();
      if (c.asciiDigits) {
        EXPECT_FALSE(nonAsciiDigit(t)) << where;
      }
      for (QChar f : forbidden) {
        EXPECT_FALSE(t.contains(f)) << where << " holds U+" << QString::number(f.unicode(), 16).toStdString();
      }
      const bool enDots = en.contains(dots), enChar = en.contains(ch);
      if (!enDots && !enChar) continue;
      switch (c.ellipsis) {
        case Ellipsis::asEnglish:
          EXPECT_EQ(t.contains(dots), enDots) << where;
          EXPECT_EQ(t.contains(ch), enChar) << where;
          break;
        case Ellipsis::characterButOne:
          if (key == "dialog_importFromServer") {
            EXPECT_TRUE(t.contains(dots)) << where;
          } else {
            EXPECT_TRUE(t.contains(ch) && !t.contains(dots)) << where;
          }
          break;
        case Ellipsis::character: EXPECT_TRUE(t.contains(ch) && !t.contains(dots)) << where; break;
        case Ellipsis::midline:
          EXPECT_TRUE(t.contains(midline) && !t.contains(dots) && !t.contains(ch)) << where;
          break;
      }
    }
  }
}

// Norwegian puts a no-break space between a number and "px", "MB" or "%" in exactly five texts.
TEST(LocaleConventions, NorwegianNoBreakSpacesStandInTheUnitTextsOnly) {
  const std::set<QString> withNbsp = {"display_addPixelsTo", "display_removePixelsFrom", "error_fileTooLarge",
                                      "dialog_attachmentSizeLimit", "dialog_lowDiskSpaceBody"};
  for (const auto& [key, t] : loadTexts("no"))
    EXPECT_EQ(t.contains(QChar(0x00A0)), withNbsp.count(key) > 0) << key.toStdString() << ": " << t.toStdString();
}

// Serbian: the Latin catalogue holds no Cyrillic letter; the Cyrillic one writes Latin letters
// only in the names it keeps, the e-mail example and the FFmpeg project's address. A message still
// carrying its English text awaits its translation and is not judged.
TEST(LocaleConventions, SerbianScriptsStayApart) {
  const auto english = loadTexts("en");
  static const QRegularExpression cyrillic("[\\x{0400}-\\x{04FF}]");
  for (const auto& [key, t] : loadTexts("sr_Latn"))
    EXPECT_FALSE(t.contains(cyrillic)) << key.toStdString() << ": " << t.toStdString();

  static const QRegularExpression kept(
      "Quorvel|FFmpeg|LGPLv2\\.1|MIDI|LED|URL|HTML|HTTPS?|PNG|JPG|GIF|MP4|MOV|ESC|Shift|Reddit|fps|MB|"
      "https?://\\S+|ffmpeg\\.org|\\S+@\\S+");
  static const QRegularExpression latin("[A-Za-z]");
  for (const auto& [key, t] : loadTexts("sr")) {
    if (t == english.at(key)) continue;
    QString rest = t;
    rest.remove(kept);
    rest.remove(QRegularExpression("\\{[A-Za-z]+\\}"));  // placeholders
    EXPECT_FALSE(rest.contains(latin)) << key.toStdString() << ": " << t.toStdString();
  }
}
