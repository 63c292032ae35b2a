// Throughput of the conversion's inner steps on generated item data, in
// bytes per second: cutting lines, splitting them, composing new ones and
// the whole streaming pass, all in memory so the disk does not blur them.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "block_converter.h"
#include "input_guard.h"
#include "item_gen.h"
#include "vorkelan/convert.h"
#include "vorkelan/env.h"
#include "line_io.h"

namespace {

using vorkelan::File;
using vorkelan::FileInfo;
using vorkelan::Status;

constexpr std::size_t kCorpusSize = std::size_t{8} << 20;
constexpr char kDate[] = "46371";

// The file name failures would carry, made once: the conversion gets its
// name as a path already made.
const std::filesystem::path& Name() {
  static const std::filesystem::path name = "bench";
  return name;
}

// A File over bytes in memory: reads come from `data`, writes are counted
// and dropped.
class MemoryFile final : public File {
 public:
  explicit MemoryFile(std::string_view data = {}) : data_(data) {}
  Status Read(char* buf, std::size_t n, std::size_t* got) override {
    *got = std::min(n, data_.size() - pos_);
    std::memcpy(buf, data_.data() + pos_, *got);
    pos_ += *got;
    return Status();
  }
  Status Write(const char*, std::size_t n, std::size_t* written) override {
    *written = n;
    written_ += n;
    return Status();
  }
  Status Seek(std::uint64_t offset) override {
    pos_ = static_cast<std::size_t>(offset);
    return Status();
  }
  Status Truncate(std::uint64_t) override { return Status(); }
  Status Stat(FileInfo* info) override {
    info->type = FileInfo::Type::kRegular;
    info->size = data_.size();
    return Status();
  }
  Status Lock(vorkelan::LockRange, vorkelan::LockMode) override { return Status(); }
  Status Sync() override { return Status(); }
  Status Close() override { return Status(); }

  std::uint64_t written() const { return written_; }

 private:
  std::string_view data_;
  std::size_t pos_ = 0;
  std::uint64_t written_ = 0;
};

const std::string& Corpus() {
  static const std::string corpus = [] {
    std::string out;
    vorkelan::bench::ItemGenerator(1).AppendUntil(&out, kCorpusSize);
    return out;
  }();
  return corpus;
}

// The same amount of short lines (vorkelan-gen-items --short).
const std::string& ShortCorpus() {
  static const std::string corpus = [] {
    std::string out;
    vorkelan::bench::ItemGenerator generator(1);
    generator.set_shape(vorkelan::bench::ItemGenerator::Shape::kShort);
    generator.AppendUntil(&out, kCorpusSize);
    return out;
  }();
  return corpus;
}

// The corpus cut into lines, as the reader hands them over.
const std::vector<std::string>& Lines() {
  static const std::vector<std::string> lines = [] {
    std::vector<std::string> out;
    vorkelan::ItemReader reader;
    reader.AttachMemory(Corpus());
    while (!reader.AtEnd()) out.emplace_back(reader.ReadLine());
    return out;
  }();
  return lines;
}

std::int64_t LineBytes() {
  std::int64_t total = 0;
  for (const std::string& line : Lines()) total += static_cast<std::int64_t>(line.size());
  return total;
}

void CutLinesFromMemory(benchmark::State& state, const std::string& corpus) {
  vorkelan::ItemReader reader;
  for (auto _ : state) {
    reader.AttachMemory(corpus);
    while (!reader.AtEnd()) benchmark::DoNotOptimize(reader.ReadLine().data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(corpus.size()));
}

void BM_CutLinesFromMemory(benchmark::State& state) { CutLinesFromMemory(state, Corpus()); }
BENCHMARK(BM_CutLinesFromMemory);

void BM_CutShortLinesFromMemory(benchmark::State& state) {
  CutLinesFromMemory(state, ShortCorpus());
}
BENCHMARK(BM_CutShortLinesFromMemory);

// What a converting thread does with a block: cut its lines and compose the
// new ones into memory; the corpus as one block.
void ConvertAsOneBlock(benchmark::State& state, const std::string& corpus) {
  std::string block = corpus;
  block.append(vorkelan::BlockOutput::kSlack, '\0');
  vorkelan::BlockOutput out;
  for (auto _ : state) {
    bool ended = false, bad_line = false;
    vorkelan::ConvertBlock(std::string_view(block.data(), corpus.size()), kDate, &out, &ended,
                           &bad_line);
    benchmark::DoNotOptimize(out.bytes().data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(corpus.size()));
}
void BM_ConvertBlock(benchmark::State& state) { ConvertAsOneBlock(state, Corpus()); }
BENCHMARK(BM_ConvertBlock);
void BM_ConvertBlockShort(benchmark::State& state) { ConvertAsOneBlock(state, ShortCorpus()); }
BENCHMARK(BM_ConvertBlockShort);

// Through the File interface and the reader's own buffer.
void BM_CutLinesFromFile(benchmark::State& state) {
  const std::string& corpus = Corpus();
  vorkelan::ItemReader reader;
  for (auto _ : state) {
    MemoryFile file(corpus);
    reader.Attach(&file, "bench");
    while (!reader.AtEnd()) benchmark::DoNotOptimize(reader.ReadLine().data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(corpus.size()));
}
BENCHMARK(BM_CutLinesFromFile);

void BM_SplitLine(benchmark::State& state) {
  vorkelan::TPolozka item;
  for (auto _ : state) {
    for (const std::string& line : Lines()) {
      vorkelan::SplitLine(line, item);
      benchmark::DoNotOptimize(item.Field1.data());
    }
  }
  state.SetBytesProcessed(state.iterations() * LineBytes());
}
BENCHMARK(BM_SplitLine);

// Splitting and composing in one step, straight into the writer's buffer.
void BM_ConvertLine(benchmark::State& state) {
  MemoryFile sink;
  vorkelan::ItemWriter writer;
  writer.Attach(&sink, "bench");
  for (auto _ : state) {
    for (const std::string& line : Lines()) {
      vorkelan::ConvertLine(line, kDate, &writer);
    }
  }
  writer.Flush();
  state.SetBytesProcessed(state.iterations() * LineBytes());
}
BENCHMARK(BM_ConvertLine);

// Composing a new line from a record; bytes are those composed.
void BM_ComposeLine(benchmark::State& state) {
  std::vector<vorkelan::TPolozka> items(Lines().size());
  for (std::size_t i = 0; i < items.size(); ++i) vorkelan::SplitLine(Lines()[i], items[i]);
  std::int64_t bytes = 0;
  for (auto _ : state) {
    for (const vorkelan::TPolozka& item : items) {
      const std::string line = vorkelan::ComposeLine(item, 46371);
      bytes += static_cast<std::int64_t>(line.size());
      benchmark::DoNotOptimize(line.data());
    }
  }
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_ComposeLine);

// Writing composed lines with their CR LF through the writer's buffer.
void BM_WriteLine(benchmark::State& state) {
  std::vector<std::string> composed;
  vorkelan::TPolozka item;
  std::int64_t bytes_per_pass = 0;
  for (const std::string& line : Lines()) {
    vorkelan::SplitLine(line, item);
    composed.push_back(vorkelan::ComposeLine(item, 46371));
    bytes_per_pass += static_cast<std::int64_t>(composed.back().size()) + 2;
  }
  MemoryFile sink;
  vorkelan::ItemWriter writer;
  writer.Attach(&sink, "bench");
  for (auto _ : state) {
    for (const std::string& line : composed) writer.WriteLine(line);
  }
  writer.Flush();
  state.SetBytesProcessed(state.iterations() * bytes_per_pass);
}
BENCHMARK(BM_WriteLine);

// The whole streaming pass: reader, ConvertLine and writer over File
// objects in memory. Bytes are those of the old file.
void BM_ConvertStream(benchmark::State& state) {
  const std::string& corpus = Corpus();
  vorkelan::ItemReader reader;
  vorkelan::ItemWriter writer;
  for (auto _ : state) {
    MemoryFile source(corpus);
    MemoryFile sink;
    reader.Attach(&source, "bench");
    writer.Attach(&sink, "bench");
    while (!reader.AtEnd()) {
      const std::string_view line = reader.ReadLine();
      vorkelan::ConvertLine(line, kDate, &writer);
    }
    writer.Flush();
    benchmark::DoNotOptimize(sink.written());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(corpus.size()));
}
BENCHMARK(BM_ConvertStream);

// The same pass with the guard that the conversion runs unless forced, as
// it feeds it: the first bytes, every line, the end. Against the row above,
// the guard's cost.
void BM_ConvertStreamGuarded(benchmark::State& state) {
  const std::string& corpus = Corpus();
  vorkelan::ItemReader reader;
  vorkelan::ItemWriter writer;
  for (auto _ : state) {
    MemoryFile source(corpus);
    MemoryFile sink;
    reader.Attach(&source, "bench");
    writer.Attach(&sink, "bench");
    vorkelan::InputGuard guard(Name());
    bool whole = false;
    guard.LookAtStart(reader.Peek(&whole), whole);
    while (!guard.refused() && !reader.AtEnd()) {
      const std::string_view line = reader.ReadLine();
      guard.Line(line, reader.line_number(), reader.may_hold_nul(), reader.may_hold_high());
      vorkelan::ConvertLine(line, kDate, &writer);
    }
    writer.Flush();
    if (!guard.Finish().ok()) state.SkipWithError("the corpus was refused");
    benchmark::DoNotOptimize(sink.written());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(corpus.size()));
}
BENCHMARK(BM_ConvertStreamGuarded);

// The guard alone over the lines, cut beforehand.
void BM_Guard(benchmark::State& state) {
  for (auto _ : state) {
    vorkelan::InputGuard guard(Name());
    guard.LookAtStart(Corpus(), false);
    long long number = 0;
    for (const std::string& line : Lines()) guard.Line(line, ++number);
    benchmark::DoNotOptimize(guard.Finish().ok());
  }
  state.SetBytesProcessed(state.iterations() * LineBytes());
}
BENCHMARK(BM_Guard);

// A folder of 20,000 files and an item file, under TMPDIR: made once, with a
// name of its own for each run, and never destroyed, so that the removal at
// exit can still name it.
const std::filesystem::path& LookFolder() {
  namespace fs = std::filesystem;
  static const fs::path* const dir = [] {
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    const auto* made =
        new fs::path(fs::temp_directory_path() / ("vorkelan-look-bench-" + std::to_string(stamp)));
    fs::create_directories(*made);
    for (int i = 0; i < 20000; ++i) {
      std::ofstream(*made / ("other-" + std::to_string(i) + ".csv")) << "A;x;\n";
    }
    std::ofstream(*made / "items.csv") << "A;Beatles;Abbey Road;1969;vinyl;second copy;\n";
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(LookFolder(), ignored);
    });
    return made;
  }();
  return *dir;
}

// What choosing a file costs where no cut-off rewrite of it waits, as the
// window looks each time: beside 20,000 other files, which the look must not
// list. Real files, so the disk's cache counts.
void BM_LookWhereNothingWaits(benchmark::State& state) {
  const std::filesystem::path item = LookFolder() / "items.csv";
  for (auto _ : state) {
    const vorkelan::ConvertResult result = vorkelan::CompleteCutOffConversion(item, {});
    if (result.outcome != vorkelan::ConvertOutcome::Converted || result.completed_cut_off) {
      state.SkipWithError("the look found something or failed");
      break;
    }
  }
}
BENCHMARK(BM_LookWhereNothingWaits)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
