// The catalogues from Arabic to Korean through their real data: each language's plural forms,
// the order of placeholders its grammar needs, and plain ASCII numbers for every count.
#include <QtCore/QRegularExpression>

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>

#include "app/l10n/app_localizations_delegate.h"
#include "app/l10n/localization_scope.h"
#include "support/qv_test.h"

using namespace quorvel;

namespace {

std::unique_ptr<AppLocalizations> cat(const char* tag) { return lookupAppLocalizations(L10nLocale::parse(tag)); }

// Any decimal digit, of any script.
bool hasDigit(const QString& s) {
  for (QChar c : s)
    if (c.isDigit()) return true;
  return false;
}

const std::vector<const char*> kArToKo = {"ar",  "bg", "bn", "ca", "cs", "da", "de", "el", "es", "et", "fa", "fi",
                                          "fil", "fr", "gu", "he", "hi", "hr", "hu", "id", "it", "ja", "kk", "ko"};

}  // namespace

// Counts are written in ASCII digits without separators in every locale, whatever digits the
// fixed texts use.
TEST(TranslatedCatalogues, CountsAreWrittenInPlainAsciiDigits) {
  for (const char* tag : kArToKo) {
    auto c = cat(tag);
    EXPECT_TRUE(c->status_displayCount(1234567).contains("1234567"))
        << tag << ": " << c->status_displayCount(1234567).toStdString();
    EXPECT_TRUE(c->display_addPixelsTo(1920, c->display_directionLeft()).contains("1920")) << tag;
    EXPECT_TRUE(c->tooltip_globalCanvasValues(-5, 1234, 0, 7).contains("-5")) << tag;
  }
}

// Arabic's zero, one and two forms of the scene-list counts spell the number; its few, many and
// other forms show it. The count-free forms must differ from each other.
TEST(TranslatedCatalogues, ArabicCountsUseAllSixForms) {
  auto ar = cat("ar");
  using Fn = QString (AppLocalizations::*)(qint64) const;
  const std::vector<std::pair<const char*, Fn>> messages = {
      {"schedule_deleteSceneCount", &AppLocalizations::schedule_deleteSceneCount},
      {"schedule_videoCount", &AppLocalizations::schedule_videoCount},
      {"schedule_imageCount", &AppLocalizations::schedule_imageCount},
      {"schedule_webpageCount", &AppLocalizations::schedule_webpageCount},
  };
  for (const auto& [key, fn] : messages) {
    const QString zero = (*ar.*fn)(0), one = (*ar.*fn)(1), two = (*ar.*fn)(2);
    EXPECT_FALSE(hasDigit(zero)) << key << ": " << zero.toStdString();
    EXPECT_FALSE(hasDigit(one)) << key << ": " << one.toStdString();
    EXPECT_FALSE(hasDigit(two)) << key << ": " << two.toStdString();
    EXPECT_NE(zero, one) << key;
    EXPECT_NE(one, two) << key;
    // few (3–10), many (11–99), other (100–102): each shows the count; few and many differ.
    for (qint64 n : {3, 10, 11, 99, 100, 102})
      EXPECT_TRUE((*ar.*fn)(n).contains(QString::number(n))) << key << " " << n;
    EXPECT_NE(QString((*ar.*fn)(3)).replace("3", "#"), QString((*ar.*fn)(11)).replace("11", "#")) << key;
  }
  // The countdown's one and two forms leave the number out.
  EXPECT_FALSE(hasDigit(ar->goLive_countdownSubtitle(1)));
  EXPECT_FALSE(hasDigit(ar->goLive_countdownSubtitle(2)));
  EXPECT_TRUE(ar->goLive_countdownSubtitle(15).contains("15"));
}

// Languages with one, few and other: three distinct shapes for 1, 2 and 5 (and 21 reads like 1,
// 22 like 2, 25 like 5 where the rules say so).
TEST(TranslatedCatalogues, SlavicCountsChooseOneFewOther) {
  struct Row {
    const char* tag;
    bool twentyOneIsOne;  // Croatian: 21 takes the one form; Czech: 21 takes other
  };
  for (const Row& r : std::vector<Row>{{"cs", false}, {"hr", true}}) {
    auto c = cat(r.tag);
    auto shape = [&](qint64 n) { return c->goLive_countdownSubtitle(n).replace(QString::number(n), "#"); };
    EXPECT_NE(shape(1), shape(2)) << r.tag;
    EXPECT_NE(shape(2), shape(5)) << r.tag;
    EXPECT_NE(shape(1), shape(5)) << r.tag;
    EXPECT_EQ(shape(22) == shape(2), r.twentyOneIsOne) << r.tag;  // cs: 22 is other
    EXPECT_EQ(shape(21) == shape(1), r.twentyOneIsOne) << r.tag;
    auto del = [&](qint64 n) { return c->schedule_deleteSceneCount(n).replace(QString::number(n), "#"); };
    EXPECT_NE(del(2), del(5)) << r.tag;
  }
  // Hebrew: one and two have their own forms.
  auto he = cat("he");
  EXPECT_NE(he->goLive_countdownSubtitle(1), he->goLive_countdownSubtitle(2));
  EXPECT_NE(he->goLive_countdownSubtitle(2).replace("2", "#"), he->goLive_countdownSubtitle(5).replace("5", "#"));
}

// French, Bengali, Persian, Gujarati and Hindi put 0 into the one class: a message without a zero
// form reads 0 with its one form, showing the 0.
TEST(TranslatedCatalogues, ZeroTakesTheOneFormWhereTheRulesSaySo) {
  for (const char* tag : {"fr", "bn", "fa", "gu", "hi"}) {
    auto c = cat(tag);
    const QString zero = c->goLive_countdownSubtitle(0);
    const QString one = c->goLive_countdownSubtitle(1);
    EXPECT_TRUE(zero.contains("0")) << tag << ": " << zero.toStdString();
    EXPECT_EQ(QString(zero).replace("0", "1"), one) << tag;
  }
  // Languages with a single form show the bare count for 1 as for any other number.
  for (const char* tag : {"id", "ja", "ko"}) {
    auto c = cat(tag);
    EXPECT_TRUE(c->goLive_countdownSubtitle(1).contains("1")) << tag;
    EXPECT_EQ(c->goLive_countdownSubtitle(1).replace("1", "#"), c->goLive_countdownSubtitle(7).replace("7", "#"))
        << tag;
  }
  auto ja = cat("ja");
  EXPECT_TRUE(ja->schedule_videoCount(1).contains("1"));
  // Filipino's one class holds 1, 2, 3, 5, 7, 8, 10 … and its other class 4, 6, 9, 14 …: both
  // serve many counts, so both show the number.
  auto fil = cat("fil");
  for (qint64 n : {1, 2, 4, 6, 9, 11, 14, 21}) {
    EXPECT_TRUE(fil->status_displayCount(n).contains(QString::number(n))) << n;
    EXPECT_TRUE(fil->schedule_deleteSceneCount(n).contains(QString::number(n))) << n;
  }
}

// Where the grammar puts them: the author's name first in Bengali, Gujarati, Hindi, Japanese and
// Korean (last elsewhere); the side before the pixels and the total before the current video in
// Bengali, Gujarati, Hindi, Japanese, Kazakh and Korean.
TEST(TranslatedCatalogues, PlaceholdersStandWhereTheLanguageNeedsThem) {
  const std::set<std::string> nameFirst = {"bn", "gu", "hi", "ja", "ko"};
  const std::set<std::string> sideFirst = {"bn", "gu", "hi", "ja", "kk", "ko"};
  const QString name = "Zed Author";
  for (const char* tag : kArToKo) {
    auto c = cat(tag);
    const QString created = c->about_createdBy(name).remove(QChar(0x200F)).remove(QChar(0x200E)).trimmed();
    if (nameFirst.count(tag))
      EXPECT_TRUE(created.startsWith(name)) << tag << ": " << created.toStdString();
    else
      EXPECT_TRUE(created.endsWith(name) || created.endsWith(name + ".")) << tag << ": " << created.toStdString();

    const QString side = c->display_directionLeft();
    const QString add = c->display_addPixelsTo(1920, side);
    ASSERT_TRUE(add.contains(side) && add.contains("1920")) << tag;
    EXPECT_EQ(add.indexOf(side) < add.indexOf("1920"), sideFirst.count(tag) > 0) << tag << ": " << add.toStdString();

    const QString prep = c->goLive_preparingMultipleVideos(2, 7);
    ASSERT_TRUE(prep.contains("2") && prep.contains("7")) << tag;
    EXPECT_EQ(prep.indexOf("7") < prep.indexOf("2"), sideFirst.count(tag) > 0) << tag << ": " << prep.toStdString();
  }
}

// A window in a right-to-left language lays its rows out mirrored; the others do not. Switching
// the language at run time flips it back.
TEST(TranslatedCatalogues, RightToLeftLanguagesMirrorTheWindow) {
  QWidget root;
  auto* row = new QHBoxLayout(&root);
  auto* first = new QLabel("first", &root);
  auto* second = new QLabel("second", &root);
  row->addWidget(first);
  row->addWidget(second);
  root.resize(400, 60);
  auto* scope = LocalizationScope::install(&root, L10nLocale::parse("en"));
  for (const char* tag : kArToKo) {
    scope->setLocale(L10nLocale::parse(tag));
    root.show();
    row->activate();
    const bool rtl = std::string(tag) == "ar" || std::string(tag) == "fa" || std::string(tag) == "he";
    EXPECT_EQ(root.layoutDirection() == Qt::RightToLeft, rtl) << tag;
    EXPECT_EQ(first->geometry().x() > second->geometry().x(), rtl) << tag;
    EXPECT_EQ(l10n(first).menu_file(), cat(tag)->menu_file()) << tag;
  }
}
