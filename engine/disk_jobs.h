// The disk I/O's threads: jobs of every download run on a small pool, each tagged with its
// download's storage. Most jobs of one storage run side by side (reads, writes and hashes of
// different blocks); a fence job (checking, releasing or stopping the files, clearing a
// piece) waits until every earlier job of its storage is done, and every later job of the
// storage waits until the fence is done. Hash jobs run on at most `hash_threads` threads at
// once, so that a full check leaves threads for the transfer.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace lumora {

enum class JobKind { kIo, kHash, kFence };

class DiskJobs {
 public:
  DiskJobs(int threads, int hash_threads);
  // Runs the jobs already posted, then ends the threads.
  ~DiskJobs();
  DiskJobs(const DiskJobs&) = delete;
  DiskJobs& operator=(const DiskJobs&) = delete;

  void Post(std::uint32_t storage, JobKind kind, std::function<void()> job);
  // Waits until every job posted so far has run (the session's abort).
  void Drain();
  void SetHashThreads(int hash_threads);

 private:
  struct Job {
    std::uint32_t storage;
    JobKind kind;
    std::function<void()> run;
  };
  struct Lane {
    int running = 0;
    bool fence_running = false;
  };

  void Work();
  // The first queued job that may start now; queue_.end() when none.
  std::deque<Job>::iterator NextRunnable();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<Job> queue_;
  std::map<std::uint32_t, Lane> lanes_;
  int running_ = 0;
  int hashing_ = 0;
  int queued_fences_ = 0;
  int hash_threads_;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace lumora
