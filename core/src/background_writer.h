// Writing a file on a thread of its own, so that the disk works while the
// conversion goes on: converting a line costs about as much as writing it.
#ifndef VORKELAN_SRC_BACKGROUND_WRITER_H_
#define VORKELAN_SRC_BACKGROUND_WRITER_H_

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "file_io.h"
#include "vorkelan/env.h"
#include "vorkelan/status.h"

namespace vorkelan {

// Writes the buffers handed to it, in order, to a File on its own thread.
// The first failure stops all further writing; the next Submit() or
// Drain() returns it. Not copyable.
//
// It does not sync the file as it goes: measured, syncs part-way only slowed
// the whole when the writes bypass the page cache, as they mostly do.
class BackgroundWriter final {
 public:
  // REQUIRES: `file` outlives the writer, and nobody else uses it until
  // Drain() has returned or the writer is gone.
  BackgroundWriter(File& file, std::filesystem::path name, std::size_t buffer_size,
                   int buffers);
  BackgroundWriter(const BackgroundWriter&) = delete;
  BackgroundWriter& operator=(const BackgroundWriter&) = delete;
  // Stops the thread; buffers not yet written are dropped.
  ~BackgroundWriter();

  // Queues the first `n` bytes of `buffer` and puts an empty buffer of
  // buffer_size bytes in its place, waiting for one if all are queued.
  // Fails if a write has failed; `buffer` then still holds a buffer, and
  // the bytes handed over are not all written.
  Status Submit(BlockBuffer& buffer, std::size_t n);

  // Waits until everything queued is written. Fails if any write failed.
  Status Drain();

 private:
  struct Chunk {
    BlockBuffer data;
    std::size_t size = 0;
  };

  void Run();
  Status Failed() const;  // REQUIRES: mutex_ held, failed_

  File& file_;
  const std::filesystem::path name_;

  std::mutex mutex_;
  std::condition_variable work_;  // signalled when a chunk is queued or on stop
  std::condition_variable done_;  // signalled when a chunk is written
  std::deque<Chunk> queue_;
  std::vector<BlockBuffer> spare_;
  bool writing_ = false;  // the thread holds a chunk outside the queue
  bool stop_ = false;
  bool failed_ = false;
  Status error_;  // why, where it could be kept; else there was no memory
  std::thread thread_;  // last: starts once everything above is ready
};

}  // namespace vorkelan

#endif  // VORKELAN_SRC_BACKGROUND_WRITER_H_
