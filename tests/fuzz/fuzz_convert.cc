// libFuzzer target: any bytes as an item file, converted in memory.
//
// The bytes are cut into lines by the ItemReader, each line converted by
// ConvertLine into an ItemWriter over a memory file, and the result checked:
// every output line ends in CR LF, starts with a category word, one output
// line per line read, and a line beginning with ';' always fails. The lines
// are also checked against a plain byte-by-byte cutting, and each converted
// line against SplitLine followed by ComposeLine. The guard is fed the same
// bytes, and where it lets them through, no line may lose text by the plain
// rules.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "input_guard.h"
#include "vorkelan/convert.h"
#include "vorkelan/env.h"
#include "../memory_file.h"
#include "line_io.h"

namespace {

using vorkelan::ErrorKind;
using vorkelan::Failure;
using vorkelan::File;
using vorkelan::FileInfo;
using vorkelan::LockMode;
using vorkelan::LockRange;
using vorkelan::Status;

#define CHECK(condition)                                                        \
  do {                                                                          \
    if (!(condition)) {                                                         \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                             \
    }                                                                           \
  } while (0)

using vorkelan::testing::MemoryFile;

// The lines of `data` by the file's byte rules, one byte at a time.
std::vector<std::string> PlainLines(std::string_view data) {
  std::vector<std::string> lines;
  std::size_t i = 0;
  for (;;) {
    while (i < data.size() && static_cast<unsigned char>(data[i]) <= 0x20 && data[i] != 0x1A) {
      ++i;
    }
    if (i == data.size() || data[i] == 0x1A) return lines;
    std::string line;
    while (i < data.size() && data[i] != '\n') {
      if (data[i] != '\r') line += data[i];
      ++i;
    }
    if (i < data.size()) ++i;  // the LF
    lines.push_back(std::move(line));
  }
}

bool StartsWithCategoryWord(std::string_view line) {
  static const char* const kWords[] = {"hudba;", "data;", "hry;", "video;", "ostatn\xED;"};
  for (const char* word : kWords) {
    if (line.substr(0, std::strlen(word)) == word) return true;
  }
  return false;
}

std::size_t Semicolons(std::string_view text) {
  std::size_t count = 0;
  for (char c : text) count += c == ';';
  return count;
}

bool IsBlank(char c) { return static_cast<unsigned char>(c) <= 0x20; }

// Where the plain cutting of `data` stops: its end, or a 0x1A where a line
// would start.
std::size_t PlainEnd(std::string_view data) {
  std::size_t i = 0;
  for (;;) {
    while (i < data.size() && IsBlank(data[i]) && data[i] != 0x1A) ++i;
    if (i == data.size() || data[i] == 0x1A) return i;
    while (i < data.size() && data[i] != '\n') ++i;
    if (i < data.size()) ++i;
  }
}

void CheckGuard(std::string_view data, const std::vector<std::string>& lines) {
  vorkelan::InputGuard guard("fuzz");
  vorkelan::ItemReader reader;
  reader.AttachMemory(data, "fuzz");
  bool whole = false;
  guard.LookAtStart(reader.Peek(&whole), whole);
  CHECK(whole);
  while (!guard.refused() && !reader.AtEnd()) {
    const std::string_view line = reader.ReadLine();
    guard.Line(line, reader.line_number());
  }
  while (!guard.refused() && reader.SkipEndOfData() != 0) {
    if (reader.AtEnd()) continue;
    const std::string_view text = reader.ReadLine();
    guard.DataAfterEnd(reader.line_number(), text);
  }
  const Status verdict = guard.Finish();
  if (!verdict.ok()) {
    CHECK(verdict.refused());
    return;
  }
  for (const std::string& line : lines) {
    std::size_t last = line.size();
    while (last > 0 && IsBlank(line[last - 1])) --last;
    CHECK(last > 0 && line[last - 1] == ';');
    CHECK(line.find('\0') >= last);
  }
  for (const char c : data.substr(PlainEnd(data))) CHECK(IsBlank(c));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const std::string_view data(reinterpret_cast<const char*>(bytes), size);
  static MemoryFile* const out = new MemoryFile;
  static vorkelan::ItemWriter* const writer = new vorkelan::ItemWriter;
  out->data.clear();
  writer->Attach(out, "fuzz");

  constexpr long long kDate = 45351;
  const std::vector<std::string> expected_lines = PlainLines(data);
  vorkelan::ItemReader reader;
  reader.AttachMemory(data, "fuzz");
  std::vector<std::string> composed;  // by SplitLine and ComposeLine
  std::size_t lines_read = 0;
  bool failed = false;
  while (!reader.AtEnd()) {
    const std::string_view line = reader.ReadLine();
    CHECK(lines_read < expected_lines.size());
    CHECK(line == expected_lines[lines_read]);
    ++lines_read;
    const bool semicolon_line = !line.empty() && line[0] == ';';

    vorkelan::TPolozka item;
    bool split_failed = false;
    try {
      vorkelan::SplitLine(line, item);
    } catch (const Failure& failure) {
      CHECK(failure.status().kind() == ErrorKind::kSemicolonLine);
      split_failed = true;
    }
    CHECK(split_failed == semicolon_line);

    if (vorkelan::ConvertLine(line, "45351", writer)) {
      CHECK(!semicolon_line);
      const std::string line_out = vorkelan::ComposeLine(item, kDate);
      // Fields never hold a ';': the new line has the six fixed fields and
      // every further old field, each ended by one.
      const std::size_t old_fields = Semicolons(line);
      CHECK(Semicolons(line_out) == 6 + (old_fields > 4 ? old_fields - 4 : 0));
      composed.push_back(line_out);
    } else {
      CHECK(semicolon_line);
      failed = true;
      break;
    }
  }
  CHECK(failed || lines_read == expected_lines.size());
  writer->Flush();

  // Cut the output at CR LF: nothing else may end a line.
  const std::string& result = out->data;
  std::size_t lines_out = 0, from = 0;
  while (from < result.size()) {
    const std::size_t crlf = result.find("\r\n", from);
    CHECK(crlf != std::string::npos);  // the last line has its CR LF too
    const std::string_view line(result.data() + from, crlf - from);
    CHECK(line.find('\r') == std::string_view::npos);
    CHECK(line.find('\n') == std::string_view::npos);
    CHECK(StartsWithCategoryWord(line));
    CHECK(lines_out < composed.size());
    CHECK(line == composed[lines_out]);
    ++lines_out;
    from = crlf + 2;
  }
  CHECK(lines_out == composed.size());
  CHECK(lines_out == (failed ? lines_read - 1 : lines_read));
  CheckGuard(data, expected_lines);
  return 0;
}
