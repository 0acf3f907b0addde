// Reads the size and time of the files below a game folder ahead of the thread that uses
// them: a few threads of its own, each through its own open folder, read a window of files
// in the order given while the client's thread takes the results in that same order and
// goes on handling its events. Only reads happen here; every write stays with the caller.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/file_ops.h"

namespace ferrow::client {

class FactsAhead {
 public:
  // `name_at(k)`, k from 0 to count - 1: the relative path of file k below `folder`. It is
  // called from the reading threads and must stay valid until this object is gone.
  FactsAhead(const std::string& folder, std::size_t count,
             std::function<std::string_view(std::size_t)> name_at);
  FactsAhead(const FactsAhead&) = delete;
  FactsAhead& operator=(const FactsAhead&) = delete;
  // Stops the threads and waits for them.
  ~FactsAhead();

  // The facts of file k as Beneath::Facts reads them. Calls must give rising k (files may be
  // skipped); waits while the threads have not got there yet.
  std::optional<platform::FileFacts> Take(std::size_t k);

 private:
  static constexpr std::size_t kChunk = 256;  // files one thread reads at a time
  static constexpr std::size_t kWindow = 16;  // chunks read ahead at most
  static constexpr unsigned kThreads = 2;

  void Read(const std::string& folder);
  void Stop();

  std::size_t count_;
  std::function<std::string_view(std::size_t)> name_at_;
  std::vector<std::optional<platform::FileFacts>> results_;  // kWindow chunks, a ring
  std::vector<std::size_t> ready_;  // per ring slot: the chunk it holds + 1, 0 for none
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t next_chunk_ = 0;   // the next chunk a thread takes up
  std::size_t taken_chunk_ = 0;  // the chunk the caller is in
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace ferrow::client
