// The command line's progress line: on a terminal for a conversion that takes
// more than about a second, rewritten in place and gone at the end; never in
// a pipe. The program runs on a pseudo-terminal, stopped for a while mid-way
// so that the conversion lasts long enough whatever the machine's speed.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "test_util.h"

namespace vorkelan {
namespace {

using testing::WriteBytes;

const std::string kConverted = "items.csv: Konverze proběhla úspěšně.";

enum class Output { kTerminal, kPipe };

struct ProgramRun {
  bool stopped_mid_way = false;
  int status = -1;
  std::string output;  // standard output and error as they came
};

bool TempFileExists(const std::filesystem::path& dir) {
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().filename().string().rfind(".items.csv.vorkelan-", 0) == 0) return true;
  }
  return false;
}

// Runs the program on items.csv in `dir`, both its outputs on a terminal or
// a pipe. With `stop`, stops it for 1.3 s once its temporary file appears.
ProgramRun RunProgram(const std::filesystem::path& dir, Output output, bool stop) {
  ProgramRun run;
  int reader = -1;
  pid_t pid;
  if (output == Output::kTerminal) {
    pid = ::forkpty(&reader, nullptr, nullptr, nullptr);
  } else {
    int fds[2];
    if (::pipe(fds) != 0) return run;
    pid = ::fork();
    if (pid == 0) {
      ::dup2(fds[1], 1);
      ::dup2(fds[1], 2);
      ::close(fds[0]);
      ::close(fds[1]);
    } else {
      ::close(fds[1]);
      reader = fds[0];
    }
  }
  if (pid < 0) return run;
  if (pid == 0) {
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    ::execl(VORKELAN_CLI, VORKELAN_CLI, "items.csv", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  bool watching = stop;
  for (;;) {
    struct pollfd fd = {reader, POLLIN, 0};
    if (::poll(&fd, 1, watching ? 1 : 100) > 0) {
      char buf[4096];
      const ssize_t got = ::read(reader, buf, sizeof buf);
      if (got <= 0) break;  // closed: EIO on a terminal, 0 on a pipe
      run.output.append(buf, static_cast<std::size_t>(got));
    }
    if (watching && TempFileExists(dir)) {
      watching = false;
      ::kill(pid, SIGSTOP);
      std::this_thread::sleep_for(std::chrono::milliseconds(1300));
      run.stopped_mid_way = TempFileExists(dir);
      ::kill(pid, SIGCONT);
    }
  }
  ::close(reader);
  ::waitpid(pid, &run.status, 0);
  return run;
}

// What a terminal shows after `output`: lines with their trailing spaces
// dropped, a carriage return going back to the line's start.
std::vector<std::string> Screen(const std::string& output) {
  std::vector<std::vector<std::string>> lines(1);
  std::size_t column = 0;
  for (std::size_t i = 0; i < output.size();) {
    const char c = output[i];
    std::size_t length = 1;  // one character, all its UTF-8 bytes
    while (i + length < output.size() && (output[i + length] & 0xC0) == 0x80) ++length;
    if (c == '\r') {
      column = 0;
    } else if (c == '\n') {
      lines.emplace_back();
      column = 0;
    } else {
      auto& line = lines.back();
      if (line.size() <= column) line.resize(column + 1, " ");
      line[column++] = output.substr(i, length);
    }
    i += length;
  }
  std::vector<std::string> screen;
  for (const auto& line : lines) {
    std::string text;
    for (const std::string& c : line) text += c;
    text.erase(text.find_last_not_of(' ') + 1);
    screen.push_back(text);
  }
  while (!screen.empty() && screen.back().empty()) screen.pop_back();
  return screen;
}

class CliProgressTest : public testing::ScratchDir {
 protected:
  // Large enough to be caught mid-way, small enough to be quick.
  void WriteLargeFile() {
    std::string bytes;
    while (bytes.size() < (std::size_t{48} << 20)) {
      bytes += "H;game " + std::to_string(bytes.size()) + ";studio;2001;x;\r\n";
    }
    ASSERT_NO_FATAL_FAILURE(WriteBytes(dir_ / "items.csv", bytes));
  }

  // With `second_name`, the file has another hard link, and is rewritten in
  // place.
  ProgramRun StoppedRun(Output output, bool second_name = false) {
    ProgramRun run;
    for (int attempt = 0; attempt < 5 && !run.stopped_mid_way; ++attempt) {
      std::filesystem::remove(dir_ / "other.csv");
      WriteLargeFile();
      if (second_name) std::filesystem::create_hard_link(dir_ / "items.csv", dir_ / "other.csv");
      run = RunProgram(dir_, output, /*stop=*/true);
    }
    return run;
  }
};

TEST_F(CliProgressTest, LongConversionOnATerminalShowsALineAndClearsIt) {
  const ProgramRun run = StoppedRun(Output::kTerminal);
  ASSERT_TRUE(run.stopped_mid_way) << "every conversion ended before it was caught";
  ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.output;
  // Rewritten in place: percent and speed, after a carriage return.
  EXPECT_NE(run.output.find("\ritems.csv: "), std::string::npos) << run.output;
  EXPECT_NE(run.output.find(" %"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find(" MiB/s)"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find('\n'), run.output.size() - 1) << "the line was not rewritten in place";
  // Cleared: the screen holds the outcome alone.
  EXPECT_EQ(Screen(run.output), std::vector<std::string>{kConverted}) << run.output;
}

// Rewritten in place, the converted contents are copied over the file at
// the end, and Ctrl+C waits for that: the line says so, and shows how far
// the copy is.
TEST_F(CliProgressTest, CopyOfARewriteInPlaceSaysWhyCtrlCWaits) {
  const ProgramRun run = StoppedRun(Output::kTerminal, /*second_name=*/true);
  ASSERT_TRUE(run.stopped_mid_way) << "every conversion ended before it was caught";
  ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.output;
  const std::size_t reading = run.output.find(" MiB/s)");
  const std::size_t copying =
      run.output.find("\ritems.csv: zápis do souboru 0 %; Ctrl+C počká, ať nezůstane napůl "
                      "přepsaný");
  ASSERT_NE(copying, std::string::npos) << run.output;
  EXPECT_LT(reading, copying) << run.output;
  EXPECT_NE(run.output.find("\ritems.csv: zápis do souboru 100 %; ", copying), std::string::npos)
      << run.output;
  EXPECT_EQ(Screen(run.output), std::vector<std::string>{kConverted}) << run.output;
}

TEST_F(CliProgressTest, NeverInAPipe) {
  const ProgramRun run = StoppedRun(Output::kPipe);
  ASSERT_TRUE(run.stopped_mid_way) << "every conversion ended before it was caught";
  ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.output;
  EXPECT_EQ(run.output, kConverted + "\n");
}

TEST_F(CliProgressTest, ShortConversionOnATerminalShowsNone) {
  ASSERT_NO_FATAL_FAILURE(WriteBytes(dir_ / "items.csv", "A;abc;def;ghi;j;k;\r\n"));
  const ProgramRun run = RunProgram(dir_, Output::kTerminal, /*stop=*/false);
  ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.output;
  EXPECT_EQ(run.output, kConverted + "\r\n");
}

}  // namespace
}  // namespace vorkelan
