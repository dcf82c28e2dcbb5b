// A plain window of one colour on the Wayland desktop, for the lock's tests: any pixel of that
// colour on a screenshot of a locked session is a pixel of another program shown.
// Usage: colourwindow COLOUR (a colour name, e.g. "#ff00ff")
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "wayland");
  QApplication app(argc, argv);
  QWidget window;
  window.setWindowTitle("colour window");
  QPalette palette;
  palette.setColor(QPalette::Window, QColor(argc > 1 ? argv[1] : "#ff00ff"));
  window.setPalette(palette);
  window.setAutoFillBackground(true);
  window.resize(800, 600);
  window.show();
  return QApplication::exec();
}
