// Every text the interface can show is drawn with real glyphs from the installed fonts: each
// locale's catalogue and the symbols the program writes as text (the status marks, the live dot,
// the menu check), in the font the program uses for that locale. A character that no font
// covers is drawn as an empty box, and a word whose letters come from two fonts falls apart
// (Arabic-script letters lose their joins, Indic clusters their shapes).
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtGui/QGlyphRun>
#include <QtGui/QRawFont>
#include <QtGui/QTextLayout>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>
#include <cctype>
#include <optional>
#include <set>

#include "app/l10n/locale_font.h"
#include "app/l10n/localization_scope.h"
#include "support/qv_test.h"

using namespace quorvel;

namespace {

QJsonObject readJson(const QString& path) {
  QFile f(path);
  EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
  return QJsonDocument::fromJson(f.readAll()).object();
}

struct Text {
  QString key;
  QString text;
};

// Every line of every text of a locale data file; a counted message gives each of its forms
// (inside its frame text where it has one).
std::vector<Text> catalogueTexts(const QString& tag) {
  const QJsonObject obj = readJson(QString(QV_SOURCE_DIR) + "/app/l10n/locales/" + tag + ".json");
  std::vector<Text> out;
  auto add = [&](const QString& key, const QString& text) {
    for (const QString& line : text.split('\n'))
      if (!line.isEmpty()) out.push_back({key, line});
  };
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    if (it.key().startsWith('@')) continue;
    if (it.value().isString()) {
      add(it.key(), it.value().toString());
      continue;
    }
    const QJsonObject forms = it.value().toObject();
    const QString frame = forms.value("text").toString("{#}");
    for (auto f = forms.begin(); f != forms.end(); ++f)
      if (f.key() != "text") add(it.key() + "." + f.key(), QString(frame).replace("{#}", f.value().toString()));
  }
  return out;
}

// The characters beyond ASCII that the program's sources write in string and character
// literals (escapes decoded), comments left out.
std::set<char32_t> sourceLiteralCharacters() {
  std::set<char32_t> found;
  auto collect = [&](const QByteArray& utf8) {
    for (char32_t c : QString::fromUtf8(utf8).toUcs4())
      if (c > 0x7F) found.insert(c);
  };
  auto appendUtf8 = [](QByteArray& out, char32_t c) { out += QString::fromUcs4(&c, 1).toUtf8(); };
  for (const char* dir : {"app", "host", "engine"}) {
    QDirIterator files(QString(QV_SOURCE_DIR) + "/" + dir, {"*.cpp", "*.h"}, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
      QFile f(files.next());
      if (!f.open(QIODevice::ReadOnly)) continue;
      const QByteArray s = f.readAll();
      const qsizetype n = s.size();
      bool inNumber = false;
      for (qsizetype i = 0; i < n; ++i) {
        const char c = s[i];
        if (c == '/' && i + 1 < n && s[i + 1] == '/') {
          while (i < n && s[i] != '\n') ++i;
          continue;
        }
        if (c == '/' && i + 1 < n && s[i + 1] == '*') {
          i = s.indexOf("*/", i + 2);
          if (i < 0) break;
          ++i;
          continue;
        }
        if (c == '\'' && inNumber) continue;  // a digit separator
        const bool alnum = std::isalnum(static_cast<unsigned char>(c)) || c == '_';
        if (alnum) {
          if (!inNumber && std::isdigit(static_cast<unsigned char>(c)) &&
              (i == 0 || !(std::isalnum(static_cast<unsigned char>(s[i - 1])) || s[i - 1] == '_')))
            inNumber = true;
          continue;
        }
        if (c != '.') inNumber = false;
        if (c != '"' && c != '\'') continue;
        // A raw string: R"delim( ... )delim".
        if (c == '"' && i > 0 && s[i - 1] == 'R') {
          const qsizetype open = s.indexOf('(', i);
          const QByteArray close = ")" + s.mid(i + 1, open - i - 1) + "\"";
          const qsizetype end = s.indexOf(close, open);
          if (open < 0 || end < 0) break;
          collect(s.mid(open + 1, end - open - 1));
          i = end + close.size() - 1;
          continue;
        }
        QByteArray bytes;
        qsizetype j = i + 1;
        for (; j < n && s[j] != c && s[j] != '\n'; ++j) {
          if (s[j] != '\\') {
            bytes += s[j];
            continue;
          }
          const char e = j + 1 < n ? s[j + 1] : '\0';
          if (e == 'u' || e == 'U') {
            const int len = e == 'u' ? 4 : 8;
            appendUtf8(bytes, s.mid(j + 2, len).toUInt(nullptr, 16));
            j += 1 + len;
          } else if (e == 'x') {
            qsizetype k = j + 2;
            while (k < n && std::isxdigit(static_cast<unsigned char>(s[k]))) ++k;
            bytes += static_cast<char>(s.mid(j + 2, k - j - 2).toUInt(nullptr, 16));
            j = k - 1;
          } else {
            ++j;  // any other escape stands for ASCII
          }
        }
        collect(bytes);
        i = j;
      }
    }
  }
  return found;
}

// Lays `text` out in `font` and names what would not be drawn whole: a character drawn as a
// box (by no font), and a character of a word whose previous letter came from another font.
class GlyphCheck {
 public:
  explicit GlyphCheck(QFont font) : font_(std::move(font)) {}

  QStringList faults(const QString& text) {
    QTextLayout layout(text, font_);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    line.setLineWidth(1e6);
    layout.endLayout();
    QStringList out;
    std::optional<QRawFont> previousFont;
    QChar::Script wordScript = QChar::Script_Unknown;
    for (qsizetype i = 0; i < text.size(); ++i) {
      if (text[i].isLowSurrogate()) continue;
      const char32_t c = text[i].isHighSurrogate() && i + 1 < text.size() ? QChar::surrogateToUcs4(text[i], text[i + 1])
                                                                          : text[i].unicode();
      const int length = c > 0xFFFF ? 2 : 1;
      const QList<QGlyphRun> runs = layout.glyphRuns(static_cast<int>(i), length);
      const QChar::Category category = QChar::category(c);
      // Format characters (joiners, direction marks) are meant to show nothing.
      if (category == QChar::Other_Format || c < 0x20) continue;
      bool drawn = !runs.isEmpty();
      for (const QGlyphRun& r : runs) {
        if (!hasGlyphs(r.rawFont())) drawn = false;
        for (quint32 g : r.glyphIndexes())
          if (g == 0) drawn = false;
      }
      const QString name =
          "U+" + QString::number(uint(c), 16).toUpper().rightJustified(4, '0') + " " + QString::fromUcs4(&c, 1);
      if (!drawn) {
        out << name + " has no glyph";
        previousFont.reset();
        continue;
      }
      // A word: letters of one script other than Latin and the common one, with their marks.
      const QChar::Script script = QChar::script(c);
      const QRawFont font = runs.front().rawFont();
      if (QChar::isMark(c) || script == QChar::Script_Inherited) {
        if (previousFont && !(*previousFont == font)) out << name + " comes from another font than its letter";
        continue;
      }
      if (!QChar::isLetter(c) || script == QChar::Script_Common || script == QChar::Script_Latin) {
        previousFont.reset();
        continue;
      }
      if (previousFont && script == wordScript && !(*previousFont == font))
        out << name + " comes from another font than the letter before";
      previousFont = font;
      wordScript = script;
    }
    return out;
  }

 private:
  // A run from Qt's box engine (no font at all) has no character map.
  bool hasGlyphs(const QRawFont& f) {
    for (const auto& [font, has] : seen_)
      if (font == f) return has;
    const bool has = f.isValid() && !f.fontTable("cmap").isEmpty();
    seen_.emplace_back(f, has);
    return has;
  }

  QFont font_;
  std::vector<std::pair<QRawFont, bool>> seen_;
};

}  // namespace

TEST(GlyphCoverage, EveryLocaleAndSymbolIsDrawnWhole) {
  const std::set<char32_t> symbols = sourceLiteralCharacters();
  // The scan finds the transcode panel's preset menu marks (the check and the drop-down arrow);
  // without them it would check nothing of the code.
  for (char32_t mark : {U'\u2713', U'\u25BE'}) ASSERT_TRUE(symbols.count(mark)) << uint(mark);
  QString symbolText;
  for (char32_t c : symbols) symbolText += QString::fromUcs4(&c, 1) + ' ';

  const QJsonArray locales = readJson(QString(QV_SOURCE_DIR) + "/app/l10n/schema.json").value("locales").toArray();
  ASSERT_FALSE(locales.isEmpty());
  for (const QJsonValue& entry : locales) {
    const QString tag = entry.toObject().value("tag").toString();
    GlyphCheck check(localeFont(L10nLocale::parse(tag), QApplication::font()));
    std::vector<Text> texts = catalogueTexts(tag);
    ASSERT_FALSE(texts.empty()) << tag.toStdString();
    texts.push_back({"(program symbols)", symbolText});
    QStringList faults;
    for (const Text& t : texts)
      for (const QString& fault : check.faults(t.text)) faults << t.key + ": " + fault;
    faults.removeDuplicates();
    EXPECT_TRUE(faults.isEmpty()) << tag.toStdString() << ": " << faults.size() << " faults, the first:\n  "
                                  << faults.mid(0, 12).join("\n  ").toStdString();
  }
}

// A window's locale makes its font the application's font, so dialogs and menus (windows of
// their own) draw its texts in it as well.
TEST(GlyphCoverage, LocaleScopeSetsTheApplicationFont) {
  const QFont before = QApplication::font();
  QWidget root;
  LocalizationScope::install(&root, L10nLocale::parse("ur"));
  const QFont urdu = QApplication::font();
  EXPECT_EQ(urdu.families(), localeFont(L10nLocale::parse("ur"), before).families());
  LocalizationScope::install(&root, L10nLocale::parse("en"));
  EXPECT_EQ(QApplication::font().families(), localeFont(L10nLocale::parse("en"), before).families());
  EXPECT_NE(urdu.families().front(), QApplication::font().families().front());
  QApplication::setFont(before);
}
