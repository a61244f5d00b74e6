// The yardstick of the start-up benchmark: a bare Qt Widgets window of the main window's size,
// linked to the same libraries as the program. It prints one line once it is shown and its event
// loop is idle, then runs until it is told to end.
#include <QtCore/QTimer>
#include <QtGui/QPaintEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>
#include <cstdio>

namespace {
class Window : public QWidget {
 protected:
  void paintEvent(QPaintEvent* e) override {
    QWidget::paintEvent(e);
    if (painted_) return;
    painted_ = true;
    QTimer::singleShot(0, this, []() {
      std::fputs("bare window ready\n", stderr);
      std::fflush(stderr);
    });
  }

 private:
  bool painted_ = false;
};
}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  Window w;
  w.setWindowTitle("bare");
  w.resize(1280, 720);
  w.show();
  return app.exec();
}
