// vorkelan-event-loop-gap: how well the window keeps answering while it
// converts a large file. The real window converts FILE (as "Provést
// konverzi" does) while a 10 ms timer of its event loop notes when it runs;
// the longest gap between two of its runs is how long the window could not
// paint or answer. Prints the gaps and the conversion's time.
//
//   vorkelan-event-loop-gap FILE      (QT_QPA_PLATFORM=offscreen without a display)
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "background_conversion.h"
#include "form1.h"
#include "reporter.h"

namespace {

// Notes the outcome instead of showing a box that would wait for a click.
class NotingReporter final : public vorkelan::ui::Reporter {
 public:
  void Report(const vorkelan::ui::Message& message) override {
    text_ = message.text + " " + message.detail;
  }
  bool Ask(const vorkelan::ui::Message& question) override {
    text_ = question.text;
    return false;  // a generated file is never refused; if it were, say so
  }
  std::string text_;  // UTF-8
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const QStringList arguments = QCoreApplication::arguments();
  if (arguments.size() != 2) {
    std::fprintf(stderr, "usage: vorkelan-event-loop-gap FILE\n");
    return 2;
  }
  NotingReporter reporter;
  TForm1 form(&reporter);
  form.show();
  form.ChooseFile(arguments[1]);

  QElapsedTimer clock;
  std::vector<double> gaps;  // ms between two runs of the timer
  double last = -1;
  double longest_ended = 0;  // when the longest gap ended, ms from the start
  QTimer tick;
  tick.setInterval(10);
  QObject::connect(&tick, &QTimer::timeout, [&] {
    if (!form.conversion()->running()) return;
    const double now = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    if (last >= 0) {
      if (gaps.empty() || now - last > *std::max_element(gaps.begin(), gaps.end())) {
        longest_ended = now;
      }
      gaps.push_back(now - last);
    }
    last = now;
  });
  double wall_ms = 0;
  QTimer::singleShot(0, [&] {
    clock.start();
    tick.start();
    form.Button2Click();
    wall_ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    tick.stop();
    app.quit();
  });
  app.exec();

  if (gaps.empty()) {
    std::fprintf(stderr, "no timer event during the conversion\n");
    return 1;
  }
  std::vector<double> sorted = gaps;
  std::sort(sorted.begin(), sorted.end());
  std::printf("conversion: %.0f ms, %s\n", wall_ms, reporter.text_.c_str());
  std::printf("timer events: %zu at 10 ms; gap median %.1f ms, 99th percentile %.1f ms, "
              "longest %.1f ms (ending %.0f ms in)\n",
              gaps.size() + 1, sorted[sorted.size() / 2],
              sorted[std::min(sorted.size() - 1, sorted.size() * 99 / 100)], sorted.back(),
              longest_ended);
  return 0;
}
