#include "line_pass.h"

#include <memory>
#include <string>
#include <string_view>

namespace vorkelan {

using std::filesystem::path;

// The guard for a pass over the lines of `name`; none when forced.
std::unique_ptr<InputGuard> GuardFor(const ConvertOptions& options, const path& name) {
  if (options.force) return nullptr;
  return std::make_unique<InputGuard>(name, options.only_old);
}

namespace {

// A 0x1A where a line would start ends the data, and the reader drops what
// follows it; that is only harmless where the rest is blank. Every line of
// the rest is counted.
void CheckAfterEnd(ItemReader& reader, InputGuard& guard) {
  while (reader.SkipEndOfData() != 0) {
    while (!reader.AtEnd()) {  // blanks, then another 0x1A or the end
      const std::string_view text = reader.ReadLine();
      guard.DataAfterEnd(reader.line_number(), text);
    }
  }
}

}  // namespace

// The line loop: converts every line of `reader` into `output` and flushes
// it. A `guard` (may be null) sees the start and every line, in file order;
// from its first refusal on nothing more is written, and the lines are only
// read on for the guard to count, unless it has settled; a refusal only
// found at the end comes after everything was written. REQUIRES: nothing
// has been read from `reader` yet.
PassResult ConvertLines(ItemReader& reader, PassOutput output, std::string_view date,
                        const path& name, InputGuard* guard,
                        OnWriteFailure on_write_failure) {
  PassResult result;
  // Through the blocks, each line is only checked here, as it is read.
  ItemWriter* const writer = output.writer;
  result.read_error = Guarded(name, [&] {
    if (guard != nullptr) {
      bool whole = false;
      const std::string_view start = reader.Peek(&whole);
      guard->LookAtStart(start, whole);
    }
    while (!(guard != nullptr && guard->settled()) && !reader.AtEnd()) {
      const std::string_view line = reader.ReadLine();
      if (!reader.status().ok()) break;  // the line was cut short
      if (guard != nullptr) {
        guard->Line(line, reader.line_number(), reader.may_hold_nul(), reader.may_hold_high());
        if (guard->settled()) break;
      }
      const bool refused = guard != nullptr && guard->refused();
      if (output.as_is != nullptr && guard != nullptr && output.as_is->Takes(line, *guard)) {
        output.as_is->PassOn(reader.consumed(), *writer);
      } else if (!ConvertLine(line, date, refused ? nullptr : writer, output.only_old,
                              reader.line_end())) {
        result.bad_line.assign(line);
        return Status::SemicolonLine(name, reader.line_number());
      }
      if (output.blocks != nullptr && !refused) output.blocks->Add(line, reader.line_end());
      if (on_write_failure == OnWriteFailure::kStop) {
        if (writer != nullptr && !writer->status().ok()) {
          result.write_error = writer->status();
          return Status();
        }
        if (output.blocks != nullptr && output.blocks->write_failed()) {
          result.write_error = output.blocks->write_status();
          return Status();
        }
      }
      ++result.lines;
    }
    if (guard != nullptr && !guard->refused()) CheckAfterEnd(reader, *guard);
    if (!reader.status().ok()) return reader.status();
    if (guard != nullptr) {
      result.refusal = guard->Finish();
      if (!result.refusal.ok()) return Status();  // nothing more to write
    }
    if (writer != nullptr) result.write_error = writer->Flush();
    if (output.blocks != nullptr) {
      result.write_error = output.blocks->Finish();
      // Converting fails only for want of memory, as reading lines does.
      if (!output.blocks->failure().ok()) return output.blocks->failure();
    }
    return Status();
  });
  return result;
}

bool AsIsInput::Takes(std::string_view line, const InputGuard& guard) {
  if (!keeping_) return false;
  if (!guard.refused() && LooksConverted(line)) return true;
  keeping_ = false;
  std::string().swap(held_);
  passed_ = 0;
  return false;
}

void AsIsInput::PassOn(std::uint64_t consumed, ItemWriter& writer) {
  const std::size_t n = static_cast<std::size_t>(consumed - held_from_);
  writer.Write(std::string_view(held_.data() + passed_, n));
  passed_ += n;
  held_from_ = consumed;
}

Status AsIsInput::PassOnTheRest(ItemWriter& writer) {
  char buffer[64 << 10];
  for (;;) {
    std::size_t got = 0;
    const Status status = Read(buffer, sizeof buffer, &got);
    if (!status.ok()) return status;
    if (got == 0) break;
  }
  writer.Write(std::string_view(held_.data() + passed_, held_.size() - passed_));
  held_from_ += held_.size() - passed_;
  held_.clear();
  passed_ = 0;
  return Status();
}

Status AsIsInput::Read(char* buf, std::size_t n, std::size_t* got) {
  const Status status = base_.Read(buf, n, got);
  if (status.ok() && keeping_) {
    // Once a read, not once a line: the bytes passed on go in one move.
    held_.erase(0, passed_);
    passed_ = 0;
    held_.append(buf, *got);
  }
  return status;
}

namespace {

// Converts on threads of its own where the machine has processors to
// spare, for a pass writing into `writer`; null where not. Only where the
// Env takes calls from several threads: one that doesn't also expects
// them in one fixed order, and the threads would change when writes come.
std::unique_ptr<BlockConverter> StartBlockConverter(Env& env, ItemWriter& writer,
                                                    const std::string& date, bool only_old) {
  const int threads = BlockConverter::ThreadsToUse();
  if (!env.AllowsConcurrentCalls() || threads == 0) return nullptr;
  auto blocks = std::make_unique<BlockConverter>(writer, date, threads, only_old);
  if (!blocks->Start().ok()) return nullptr;  // the same lines, converted here
  return blocks;
}

// Where a pass writing into `writer` puts its lines: through `blocks` where
// they started (the reader then reads into their buffers), else straight.
PassOutput OutputFor(ItemReader& reader, ItemWriter& writer, BlockConverter* blocks,
                     bool only_old) {
  PassOutput output;
  output.only_old = only_old;
  if (blocks != nullptr) {
    reader.set_buffers(blocks);
    output.blocks = blocks;
  } else {
    output.writer = &writer;
  }
  return output;
}

}  // namespace

// The first failure of a pass that decides: a line that can't be read, then
// the guard's refusal; ok where there is none.
Status ReadingFailure(const PassResult& pass) {
  return pass.read_error.ok() ? pass.refusal : pass.read_error;
}

// Converts the lines of `reader` into `out`, a new file named `name`: on
// threads of their own where the block converter runs, else here. `source`
// names the file read in failures; a failure of reading or a refusal is
// told to lie on the reading side.
Status FillFrom(Env& env, ItemReader& reader, File& out, const path& name,
                const std::string& date, bool only_old, const path& source,
                InputGuard* guard, OnWriteFailure on_write_failure, Side* failure_side) {
  ItemWriter writer;
  Status status = writer.Attach(&out, name,
                                env.AllowsConcurrentCalls() ? ItemWriter::Mode::kBackground
                                                            : ItemWriter::Mode::kInline);
  if (!status.ok()) return status;
  std::unique_ptr<BlockConverter> blocks = StartBlockConverter(env, writer, date, only_old);
  const PassOutput output = OutputFor(reader, writer, blocks.get(), only_old);
  const PassResult pass = ConvertLines(reader, output, date, source, guard, on_write_failure);
  blocks.reset();  // its threads and memory are done with
  const Status failure = ReadingFailure(pass);
  if (!failure.ok()) {
    *failure_side = Side::kReading;
    return failure;
  }
  return pass.write_error;
}

}  // namespace vorkelan
