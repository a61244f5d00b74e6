// The notice of a second start: drawn in the theme's colours on its own, because it comes up
// before anything has applied the theme to the application.
#include <QtGui/QScreen>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStyle>
#include <QtWidgets/QVBoxLayout>

#include "app/another_instance_notice.h"
#include "app/core/theme/app_colors.h"
#include "support/qv_test.h"

using namespace quorvel;

namespace {

// How many pixels of `rect` in `image` are near `colour`.
int pixelsNear(const QImage& image, const QRect& rect, QColor colour, int tolerance) {
  int n = 0;
  for (int y = rect.top(); y <= rect.bottom(); ++y)
    for (int x = rect.left(); x <= rect.right(); ++x)
      if (qvtest::nearColour(image.pixelColor(x, y), colour, tolerance)) ++n;
  return n;
}

}  // namespace

TEST(AnotherInstanceNotice, HeadingAndButtonTakeTheThemeOverAPlainApplication) {
  // The application as a second start finds it: the platform's light palette.
  const QPalette before = QApplication::palette();
  QApplication::setPalette(QApplication::style()->standardPalette());
  bool exited = false;
  {
    LockAttempt attempt;
    attempt.status = LockStatus::alreadyRunning;
    AnotherInstanceNotice notice(attempt, [&]() { exited = true; });
    notice.resize(800, 600);
    notice.show();
    qvtest::drainEvents();
    const QImage shot = notice.grab().toImage();

    auto* heading = notice.findChild<QLabel*>("noticeHeading");
    auto* button = notice.findChild<QPushButton*>("noticeExit");
    ASSERT_TRUE(heading && button);
    EXPECT_EQ(heading->text(), "Quorvel is Already Running");
    const QRect headingRect(heading->mapTo(&notice, QPoint(0, 0)), heading->size());
    const QRect buttonRect(button->mapTo(&notice, QPoint(0, 0)), button->size());
    // The heading's letters stand out light on the dark background.
    EXPECT_GT(pixelsNear(shot, headingRect, AppColors::textPrimary(), 40), 30);
    EXPECT_GT(pixelsNear(shot, headingRect, AppColors::windowBackground(), 8), headingRect.width() * 4);
    // The button is filled with the primary colour (its label takes the middle).
    EXPECT_GT(pixelsNear(shot, buttonRect, AppColors::primary(), 12), buttonRect.width() * buttonRect.height() / 2);

    button->click();
    EXPECT_TRUE(exited);
  }
  QApplication::setPalette(before);
}

// A second start's window is where the host opened it (at the top left, as big as a main window)
// until the notice shows in it: then it stands in the middle of the screen's work area, whole,
// with its title bar (room for one above it); a window larger than the screen is made to fit.
TEST(AnotherInstanceNotice, ItsWindowIsCentredOnTheScreenWithRoomForItsTitleBar) {
  for (const QRect& opened : {QRect(10, -10, 1280, 720), QRect(0, 0, 4000, 3000)}) {
    SCOPED_TRACE(QString("opened at %1,%2 %3x%4")
                     .arg(opened.x())
                     .arg(opened.y())
                     .arg(opened.width())
                     .arg(opened.height())
                     .toStdString());
    QWidget window;
    window.setGeometry(opened);
    auto* layout = new QVBoxLayout(&window);
    LockAttempt attempt;
    attempt.status = LockStatus::alreadyRunning;
    layout->addWidget(new AnotherInstanceNotice(attempt, []() {}));
    window.show();
    ASSERT_TRUE(qvtest::waitFor([&]() { return window.isVisible(); }));
    const QRect area = window.screen()->availableGeometry();
    const QRect at = window.geometry();
    // The window with its title bar above it stands in the middle (the platform may add a border).
    EXPECT_LE(std::abs(at.center().x() - area.center().x()), 4) << at.x();
    EXPECT_LE(std::abs((at.top() - 32 + at.bottom()) / 2 - area.center().y()), 4) << at.y();
    EXPECT_GE(at.top() - area.top(), 30) << "room for a title bar above the window";
    EXPECT_TRUE(area.contains(at));
  }
}
