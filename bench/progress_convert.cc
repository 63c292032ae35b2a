// vorkelan-progress-convert: converts FILE in place as vorkelan-convert does,
// with its progress line (written to /dev/null, so that its formatting and
// writing are paid as on a terminal) or without any progress report at all.
// For timing what reporting progress costs; bench/run.sh -p drives it.
//
//   vorkelan-progress-convert on|off FILE
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "progress.h"
#include "vorkelan/convert.h"

int main(int argc, char** argv) {
  if (argc != 3 || (std::strcmp(argv[1], "on") != 0 && std::strcmp(argv[1], "off") != 0)) {
    std::fprintf(stderr, "usage: vorkelan-progress-convert on|off FILE\n");
    return 2;
  }
  vorkelan::ConvertOptions options;
  std::FILE* sink = nullptr;
  if (std::strcmp(argv[1], "on") == 0) {
    sink = std::fopen("/dev/null", "w");
    if (sink == nullptr) return 2;
  }
  vorkelan::cli::ProgressLine line(argv[2], sink);
  if (sink != nullptr) {
    options.progress = [&line](std::uint64_t done, std::uint64_t total) {
      line.Update(done, total);
    };
  }
  const vorkelan::ConvertResult result = vorkelan::ConvertFile(argv[2], options);
  line.Clear();
  if (result.outcome != vorkelan::ConvertOutcome::Converted) {
    std::fprintf(stderr, "%s: %s\n", argv[2], result.status.Describe().c_str());
    return 1;
  }
  return 0;
}
