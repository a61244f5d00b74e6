// Texts of the translated catalogues for particular counts: the data files and the plural
// rules together give the wording each language needs.
#include "app/l10n/app_localizations_delegate.h"
#include "support/qv_test.h"

using namespace quorvel;

namespace {

// Finds a message's position in kMessageInfo by a linear scan, because messageAt addresses
// messages by index while the table below names them by key. An unknown key gives -1, which a
// caller must test before indexing.
int indexOf(const std::string& key) {
  for (int i = 0; i < l10ndata::kMessageCount; ++i)
    if (key == l10ndata::kMessageInfo[i].key) return i;
  return -1;
}

}  // namespace

TEST(LocaleTexts, CountedMessagesReadAsEachLanguageNeeds) {
  // ints holds the arguments in the order messageAt takes them: {4, 3840, 2160} is the count, then
  // the canvas width and height, and {1, 3} is the server's scenes, then the user's.
  struct Row {
    const char* tag;
    const char* key;
    std::vector<qint64> ints;
    const char* expected;
  };
  // The counts sit on the edges of the plural classes. Lithuanian goes by the last digits, so 21
  // and 101 read like 1, while 111 falls with 11 to 19 and reads like 0. Slovenian goes by the
  // remainder after 100: 101, 102 and 103 give singular, dual and few forms. Polish gives 122 the
  // form of 2 but 12 that of 0, and Portuguese counts 0 as singular.
  const std::vector<Row> rows = {
      {"lt", "status_displayCount", {1}, "1 ekranas"},
      {"lt", "status_displayCount", {21}, "21 ekranas"},
      {"lt", "status_displayCount", {101}, "101 ekranas"},
      {"lt", "status_displayCount", {22}, "22 ekranai"},
      {"lt", "status_displayCount", {0}, "0 ekranų"},
      {"lt", "status_displayCount", {19}, "19 ekranų"},
      {"lt", "status_displayCount", {111}, "111 ekranų"},
      {"lt", "status_correctionsCount", {0}, "0 pataisymų"},
      {"lt", "status_correctionsCount", {21}, "21 pataisymas"},
      {"lt", "goLive_countdownSubtitle", {21}, "Prasidės po 21 sekundės"},
      {"lt", "goLive_countdownSubtitle", {15}, "Prasidės po 15 sekundžių"},
      {"lt", "schedule_deleteSceneCount", {12}, "Ištrinti 12 scenų"},
      {"lt", "dialog_demoModeSummary", {4, 3840, 2160}, "4 ekranai • 3840×2160 bendra drobė"},
      {"lt", "dialog_importScenesServerCount", {1, 3}, "Serveryje yra 1 scena, o jūs turite 3."},
      {"lv", "status_displayCount", {0}, "0 displeju"},
      {"lv", "status_displayCount", {11}, "11 displeju"},
      {"lv", "status_displayCount", {21}, "21 displejs"},
      {"lv", "status_displayCount", {22}, "22 displeji"},
      {"lv", "goLive_countdownSubtitle", {15}, "Sākas pēc 15 sekundēm"},
      {"lv", "schedule_deleteSceneCount", {21}, "Dzēst 21 ainu"},
      {"lv", "dialog_demoModeSummary", {20, 9600, 4320}, "20 displeju • 9600×4320 kopējais audekls"},
      {"ms", "status_correctionsCount", {1}, "1 pembetulan"},
      {"ms", "goLive_countdownSubtitle", {15}, "Bermula dalam 15 saat"},
      {"ms", "dialog_demoModeSummary", {2, 3840, 1080}, "2 paparan • kanvas jumlah 3840×1080"},
      {"nl", "goLive_countdownSubtitle", {1}, "Start over 1 seconde"},
      {"nl", "dialog_importScenesServerCount", {1, 4}, "De server heeft 1 scène, maar u heeft 4."},
      {"no", "goLive_countdownSubtitle", {15}, "Starter om 15 sekunder"},
      {"pl", "status_displayCount", {0}, "0 ekranów"},
      {"pl", "status_displayCount", {12}, "12 ekranów"},
      {"pl", "status_displayCount", {122}, "122 ekrany"},
      {"pl", "status_filesDownloaded", {0}, "Pobrano 0 plików"},
      {"pl", "status_correctionsCount", {0}, "0 korekt"},
      {"pl", "goLive_countdownSubtitle", {3}, "Start za 3 sekundy"},
      {"pl", "dialog_importScenesServerCount", {3, 5}, "Serwer ma 3 sceny, a Ty masz 5."},
      {"ps", "dialog_importScenesServerCount", {4, 3}, "سرور 4 سینونه لري، خو تاسو 3 لرئ."},
      {"ps", "status_correctionsCount", {0}, "۰ سمونونه"},
      {"pt", "status_displayCount", {0}, "0 tela"},
      {"pt", "status_displayCount", {1000000}, "1000000 telas"},
      {"pt", "goLive_countdownSubtitle", {0}, "Iniciando em 0 segundo"},
      {"sl", "status_displayCount", {102}, "102 zaslona"},
      {"sl", "status_displayCount", {103}, "103 zasloni"},
      {"sl", "status_displayCount", {101}, "101 zaslon"},
      {"sl", "schedule_deleteSceneCount", {102}, "Izbriši 102 sceni"},
      {"sl", "goLive_countdownSubtitle", {2}, "Začetek čez 2 sekundi"},
      {"sv", "status_correctionsCount", {0}, "0 korrigeringar"},
  };
  for (const auto& r : rows) {
    auto c = lookupAppLocalizations(L10nLocale::parse(r.tag));
    std::vector<l10ndata::Arg> args;
    for (qint64 v : r.ints) args.emplace_back(v);
    const int idx = indexOf(r.key);
    // Stops the test on a misspelt key, since -1 must not reach messageAt as an index.
    ASSERT_GE(idx, 0) << r.key;
    EXPECT_EQ(c->messageAt(idx, args), QString::fromUtf8(r.expected)) << r.tag << " " << r.key;
  }
  // Serbian: the Cyrillic and Latin catalogues give the same forms in their scripts.
  auto sr = lookupAppLocalizations(L10nLocale::parse("sr"));
  auto srLatn = lookupAppLocalizations(L10nLocale::parse("sr_Latn"));
  // 21 takes Serbian's singular form and 3 its few form, so the two lines cover different plural
  // branches as well as both scripts.
  EXPECT_EQ(sr->goLive_countdownSubtitle(21), QString::fromUtf8("Почиње за 21 секунду"));
  EXPECT_EQ(srLatn->goLive_countdownSubtitle(3), QString::fromUtf8("Počinje za 3 sekunde"));
  // Chinese has no plural choice: one composition shows the count.
  auto zh = lookupAppLocalizations(L10nLocale::parse("zh"));
  EXPECT_EQ(zh->goLive_countdownSubtitle(1), QString::fromUtf8("1 秒后启动"));
}

// A counted message that still carries the English forms keeps the English plural choice until
// it is translated: French, whose rules put 0 into one, must not say "1 display" for nothing.
TEST(LocaleTexts, UntranslatedCountedMessagesKeepEnglishChoice) {
  auto en = lookupAppLocalizations(L10nLocale::parse("en"));
  for (int li = 0; li < l10ndata::kLocaleCount; ++li) {
    const auto& entry = l10ndata::kLocales[li];
    auto c = entry.make();
    for (int m = 0; m < l10ndata::kMessageCount; ++m) {
      const auto& info = l10ndata::kMessageInfo[m];
      // Keeps only plural messages with a single integer argument, as the calls below pass just
      // one. Wrapping params in std::string compares the text; bare C strings would be compared by
      // address.
      if (info.pluralIndex < 0 || std::string(info.params) != "i") continue;
      if (!entry.table->plurals[info.pluralIndex].englishRules) continue;
      // 0 and 21 tell other rules from the English ones: French would take the singular for 0 and
      // Lithuanian for 21, while English uses its plural for both. 1 and 2 cover the two English
      // forms.
      for (qint64 n : {0, 1, 2, 21}) {
        EXPECT_EQ(c->messageAt(m, {l10ndata::Arg(n)}), en->messageAt(m, {l10ndata::Arg(n)}))
            << entry.tag << " " << info.key << " " << n;
      }
    }
  }
}
