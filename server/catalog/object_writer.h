// Writes the store's new files on a thread of its own, so that the publisher goes on reading
// and hashing while the disk catches up with the copies (the kernel holds back a writer that
// runs ahead of the disk). Files are written one after the other, in the order given.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace ferrow::server {

class ObjectWriter {
 public:
  // Bytes shared with the hashing threads, written once they are all done with them.
  struct Chunk {
    std::shared_ptr<char[]> bytes;
    std::size_t size = 0;
  };

  // `max_queued`: bytes waiting to be written at the most; Write waits beyond it.
  explicit ObjectWriter(std::size_t max_queued);
  // Stops at once: what is still queued is dropped (the publish failed).
  ~ObjectWriter();
  ObjectWriter(const ObjectWriter&) = delete;
  ObjectWriter& operator=(const ObjectWriter&) = delete;

  // A new file (it must not exist), then its bytes, then its end: it is closed read-only and
  // renamed to `keep_as`, or removed when that is empty (its content is stored already).
  void Begin(std::filesystem::path path);
  void Write(Chunk chunk);
  void End(std::optional<std::filesystem::path> keep_as);
  // Waits until everything given is done; raises the first failure (CatalogError).
  void Finish();

 private:
  struct Job {
    enum class Kind { kBegin, kWrite, kEnd } kind;
    std::filesystem::path path;
    Chunk chunk;
    std::optional<std::filesystem::path> keep_as;
  };
  void Push(Job job, std::size_t bytes);
  void Run();
  void Do(Job& job);
  void RaiseFailure();

  const std::size_t max_queued_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Job> jobs_;
  std::size_t queued_ = 0;  // bytes of the write jobs queued
  bool busy_ = false;       // a job is being done
  bool stop_ = false;
  std::exception_ptr failure_;
  struct Open;
  std::unique_ptr<Open> open_;  // the file being written (writer thread only)
  std::thread thread_;
};

}  // namespace ferrow::server
