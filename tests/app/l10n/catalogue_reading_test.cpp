// What a reader of each catalogue runs into, checked over every text of the real data: vowel
// signs cut off from their letters, numbers in two kinds of digits, a Windows program named
// for the file manager, French double punctuation without its space, a progress title that
// only repeats its button.
#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <set>

#include "support/qv_test.h"

namespace {

QJsonObject readJson(const QString& path) {
  QFile f(path);
  EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
  return QJsonDocument::fromJson(f.readAll()).object();
}

QStringList localeTags() {
  QStringList tags;
  for (const QJsonValue& v : readJson(QString(QV_SOURCE_DIR) + "/app/l10n/schema.json").value("locales").toArray())
    tags << v.toObject().value("tag").toString();
  return tags;
}

// The integer placeholders of every message ("{count}" …), from the schema.
std::map<QString, QStringList> integerPlaceholders() {
  std::map<QString, QStringList> out;
  for (const QJsonValue& v : readJson(QString(QV_SOURCE_DIR) + "/app/l10n/schema.json").value("messages").toArray()) {
    const QJsonObject m = v.toObject();
    for (const QJsonValue& p : m.value("params").toArray())
      if (p.toObject().value("type").toString() == "int")
        out[m.value("key").toString()] << "{" + p.toObject().value("name").toString() + "}";
  }
  return out;
}

struct Text {
  QString key;
  QString text;
};

// Every text of a locale; a counted message gives each form inside its frame text.
std::vector<Text> texts(const QString& tag) {
  const QJsonObject obj = readJson(QString(QV_SOURCE_DIR) + "/app/l10n/locales/" + tag + ".json");
  std::vector<Text> out;
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    if (it.key().startsWith('@')) continue;
    if (it.value().isString()) {
      out.push_back({it.key(), it.value().toString()});
      continue;
    }
    const QJsonObject forms = it.value().toObject();
    const QString frame = forms.value("text").toString("{#}");
    for (auto f = forms.begin(); f != forms.end(); ++f)
      if (f.key() != "text") out.push_back({it.key(), QString(frame).replace("{#}", f.value().toString())});
  }
  return out;
}

// The text of one plain message of a locale.
QString text(const QString& tag, const QString& key) {
  return readJson(QString(QV_SOURCE_DIR) + "/app/l10n/locales/" + tag + ".json").value(key).toString();
}

}  // namespace

// A vowel sign or other combining mark belongs to the letter before it; after a bracket or a
// space it is drawn on a dotted circle. Marathi writes its plural ending in brackets on purpose
// ("फाइल(ी)"), as its own convention.
TEST(CatalogueReading, CombiningMarksFollowALetter) {
  for (const QString& tag : localeTags()) {
    if (tag == "mr") continue;
    for (const Text& t : texts(tag)) {
      for (qsizetype i = 0; i < t.text.size(); ++i) {
        if (!t.text[i].isMark()) continue;
        const QChar before = i > 0 ? t.text[i - 1] : QChar();
        const bool joined = before.isLetter() || before.isMark() || before == QChar(0x200C) || before == QChar(0x200D);
        EXPECT_TRUE(joined) << tag.toStdString() << " " << t.key.toStdString() << ": " << t.text.toStdString();
      }
    }
  }
}

// The program writes counts in ASCII digits, so a text that also holds a count, or an ASCII
// number, writes its own numbers in ASCII digits too; the jitter tooltip puts a frame text
// beside the jitter in ASCII digits, so the frame texts do as well. Pashto keeps its native digit one beside
// ASCII counts as its own convention.
TEST(CatalogueReading, ATextWritesItsNumbersInOneKindOfDigits) {
  const auto integers = integerPlaceholders();
  auto nativeDigit = [](const QString& s) {
    for (QChar c : s)
      if (c.isDigit() && c.unicode() > 0x7F) return true;
    return false;
  };
  auto asciiNumber = [](const QString& s) {
    for (QChar c : s)
      if (c >= '0' && c <= '9') return true;
    return false;
  };
  for (const QString& tag : localeTags()) {
    if (tag == "ps") continue;
    for (const Text& t : texts(tag)) {
      if (!nativeDigit(t.text)) continue;
      bool count = asciiNumber(t.text);
      for (const QString& p : integers.count(t.key) ? integers.at(t.key) : QStringList())
        count = count || t.text.contains(p);
      EXPECT_FALSE(count) << tag.toStdString() << " " << t.key.toStdString() << ": " << t.text.toStdString();
    }
    for (const char* key : {"status_frameEquivLessThanHalf", "status_frameEquivSubFrame", "status_frameEquivAbout1",
                            "status_frameEquivAbout2"}) {
      const QString frames = text(tag, key);
      EXPECT_FALSE(nativeDigit(frames)) << tag.toStdString() << " " << key << ": " << frames.toStdString();
    }
  }
}

// The button opens whatever file manager the desktop has: no locale calls it by the name of
// Windows' own program, in English or in translation.
TEST(CatalogueReading, TheFileManagerIsNotCalledByTheWindowsName) {
  const QStringList windowsNames = {"Explorer",    "Explorador",       "Esplora",    "Verkenner",  "Utforsk",
                                    "Eksplorator", "Raziskoval",       "Истраживач", "Istraživač", "Провідник",
                                    "Průzkumník",  "Stifinder",        "Εξερεύνηση", "סייר",       "مستكشف",
                                    "Gezgin",      "エクスプローラー", "资源管理器", "檔案總管",   "탐색기"};
  for (const QString& tag : localeTags()) {
    const QString shown = text(tag, "tooltip_showInFileManager");
    ASSERT_FALSE(shown.isEmpty()) << tag.toStdString();
    for (const QString& name : windowsNames)
      EXPECT_FALSE(shown.contains(name, Qt::CaseInsensitive)) << tag.toStdString() << ": " << shown.toStdString();
  }
}

// Texts that stayed English in one language although it has words of its own for them.
TEST(CatalogueReading, OrdinaryWordsAreTranslated) {
  const std::pair<const char*, const char*> texts[] = {{"fil", "status_networkJitterTooltip"},
                                                       {"id", "prefs_sectionStartup"}};
  for (const auto& [tag, key] : texts) {
    const QString shown = text(tag, key);
    ASSERT_FALSE(shown.isEmpty()) << tag << " " << key;
    EXPECT_NE(shown, text("en", key)) << tag << " " << key;
  }
}

// French puts a no-break space before ":", ";", "!" and "?" (a colon between digits is a time).
// A message still carrying its English text awaits its translation and is not judged.
TEST(CatalogueReading, FrenchDoublePunctuationHasItsNoBreakSpace) {
  const QJsonObject fr = readJson(QString(QV_SOURCE_DIR) + "/app/l10n/locales/fr.json");
  const QJsonObject en = readJson(QString(QV_SOURCE_DIR) + "/app/l10n/locales/en.json");
  for (const Text& t : texts("fr")) {
    if (fr.value(t.key) == en.value(t.key)) continue;
    for (qsizetype i = 0; i < t.text.size(); ++i) {
      const QChar c = t.text[i];
      if (c != ':' && c != ';' && c != '!' && c != '?') continue;
      if (c == ':' && i > 0 && t.text[i - 1].isDigit()) continue;
      const QChar before = i > 0 ? t.text[i - 1] : QChar();
      EXPECT_TRUE(before == QChar(0x00A0) || before == QChar(0x202F))
          << t.key.toStdString() << ": " << t.text.toStdString();
    }
  }
}

// The countdown before an automatic Go Live says that it is going live; it does not repeat the
// Go Live button's label.
TEST(CatalogueReading, TheCountdownTitleIsNotTheButtonLabel) {
  for (const QString& tag : localeTags()) {
    QString title = text(tag, "goLive_countdownTitle");
    while (!title.isEmpty() && (title.endsWith('.') || title.endsWith(QChar(0x2026)) || title.endsWith(QChar(0x22EF))))
      title.chop(1);
    ASSERT_FALSE(title.isEmpty()) << tag.toStdString();
    EXPECT_NE(title.trimmed().toLower(), text(tag, "playback_goLive").trimmed().toLower()) << tag.toStdString();
  }
}
