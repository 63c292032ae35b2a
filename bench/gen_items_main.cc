// vorkelan-gen-items: writes a realistic item file of about the size asked
// for (whole lines, at least that many bytes) to standard output.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "item_gen.h"

namespace {

// Printed to stdout for -h or --help. It goes to stderr, with exit code 2, for an unknown option,
// a second size, an empty argument or no size at all.
constexpr char kUsage[] =
    "Použití: vorkelan-gen-items [--seed N] [--lf | --mixed] [--tail-text] [--short] VELIKOST > SOUBOR\n"
    "Vypíše na standardní výstup soubor s položkami ve starém tvaru, celé řádky,\n"
    "aspoň VELIKOST bajtů.\n"
    "  VELIKOST     v bajtech, nebo s K, M či G (mocniny 1024): 100M\n"
    "  --seed N     stejné N dá stejný soubor (bez přepínače 1)\n"
    "  --lf         řádky končí jen LF místo CR LF\n"
    "  --mixed      asi třetina řádků končí LF, ostatní CR LF\n"
    "  --tail-text  občas text za posledním středníkem řádku (vorkelan-convert\n"
    "               ho bez --force odmítne)\n"
    "  --short      krátké řádky asi po 37 bajtech, většinou s prázdnými texty\n"
    "               a bez dalších polí, místo úplných asi po 59 bajtech\n"
    "  -h, --help   vypíše tuto nápovědu\n";

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t seed = 1;
  vorkelan::bench::LineBreaks breaks = vorkelan::bench::LineBreaks::kCrLf;
  bool tail_text = false;
  bool short_lines = false;
  std::string size_text;
  // Options and the size may come in any order. Only the first argument that does not start with
  // '-' becomes the size. "--seed" given last has no value and falls through to the usage error.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return std::fflush(stdout) == 0 ? 0 : 1;
    }
    if (arg == "--seed" && i + 1 < argc) {
      seed = std::strtoull(argv[++i], nullptr, 10);
    } else if (arg == "--lf") {
      breaks = vorkelan::bench::LineBreaks::kLf;
    } else if (arg == "--mixed") {
      breaks = vorkelan::bench::LineBreaks::kMixed;
    } else if (arg == "--tail-text") {
      tail_text = true;
    } else if (arg == "--short") {
      short_lines = true;
    } else if (size_text.empty() && !arg.empty() && arg[0] != '-') {
      size_text = arg;
    } else {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  if (size_text.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  // ParseSize and the generator's constructor report bad input by throwing. The message goes to
  // stderr and the exit code is 2, as for a usage error.
  try {
    const std::size_t size = vorkelan::bench::ParseSize(size_text);
    vorkelan::bench::ItemGenerator generator(seed, breaks, tail_text);
    if (short_lines) generator.set_shape(vorkelan::bench::ItemGenerator::Shape::kShort);
    // Writing in 4 MiB chunks keeps memory bounded for any size. The extra 4096 reserved bytes
    // leave room for the last line, which can go past kChunk.
    constexpr std::size_t kChunk = std::size_t{4} << 20;
    std::string chunk;
    chunk.reserve(kChunk + 4096);
    std::size_t written = 0;
    while (written < size) {
      chunk.clear();
      // The check comes before each line is added, so the final chunk may overshoot. The file is
      // then whole lines and at least size bytes; with size 100 and lines of about 59 bytes, two
      // lines are written. A size of 0 writes nothing.
      while (chunk.size() < kChunk && written + chunk.size() < size) {
        generator.AppendLine(&chunk);
      }
      if (std::fwrite(chunk.data(), 1, chunk.size(), stdout) != chunk.size()) {
        std::perror("vorkelan-gen-items: write");
        return 1;
      }
      written += chunk.size();
    }
    // fwrite may only have buffered the data. The flush brings out a failed write, such as a full
    // disk, before the program returns 0.
    if (std::fflush(stdout) != 0) {
      std::perror("vorkelan-gen-items: write");
      return 1;
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "vorkelan-gen-items: %s\n", error.what());
    return 2;
  }
  return 0;
}
