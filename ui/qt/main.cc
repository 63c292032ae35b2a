// Vorkelan's window program.
#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QIcon>

#include "form1.h"

int main(int argc, char** argv) {
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
  QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
#endif
  QApplication app(argc, argv);
  // No display name: Qt would append it to every box's title.
  QCoreApplication::setApplicationName(QStringLiteral("Vorkelan"));
  QGuiApplication::setDesktopFileName(QStringLiteral("vorkelan"));
  // The installed icon; on Windows the executable's own is taken.
  QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("vorkelan")));
  vorkelan::ui::InstallCzech(&app);

  TForm1 Form1;
  Form1.show();
  return app.exec();
}
