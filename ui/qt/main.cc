// Vorkelan's window program.
#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QStringList>
#include <QTimer>

#include <cstdio>
#include <string>
#include <vector>

#include "common/messages.h"
#include "form1.h"
#include "vorkelan/env.h"

int main(int argc, char** argv) {
  // Before Qt, which would want a display for it.
  if (vorkelan::ui::AsksForUsage(std::vector<std::string>(argv + 1, argv + argc))) {
    std::fputs(vorkelan::ui::WindowUsage().c_str(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  // A termination signal removes the temporary file before the program
  // ends, as in the command line.
  vorkelan::InstallSignalCleanup();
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
  // "Open with": the file given, as if chosen in the dialog. Qt has taken
  // its own options out already.
  QStringList files = QCoreApplication::arguments();
  files.removeFirst();
  // From inside the event loop: choosing may complete a conversion cut off
  // earlier, and a window closed meanwhile must be able to end the loop.
  QTimer::singleShot(0, &Form1, [&Form1, files] { Form1.ChooseFromArguments(files); });
  return app.exec();
}
