#include "engine/disk_jobs.h"

#include <algorithm>
#include <set>

namespace lumora {

DiskJobs::DiskJobs(int threads, int hash_threads) : hash_threads_(std::clamp(hash_threads, 1, 8)) {
  // Always a thread beside the hashing ones for reads and writes.
  const int count = std::clamp(threads, hash_threads_ + 1, 16);
  for (int i = 0; i < count; ++i) threads_.emplace_back([this] { Work(); });
}

DiskJobs::~DiskJobs() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void DiskJobs::Post(std::uint32_t storage, JobKind kind, std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(Job{storage, kind, std::move(job)});
    if (kind == JobKind::kFence) ++queued_fences_;
  }
  wake_.notify_one();
}

void DiskJobs::Drain() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return queue_.empty() && running_ == 0; });
}

void DiskJobs::SetHashThreads(int hash_threads) {
  {
    std::lock_guard lock(mutex_);
    hash_threads_ = std::clamp(hash_threads, 1, static_cast<int>(threads_.size()) - 1);
  }
  wake_.notify_all();
}

std::deque<DiskJobs::Job>::iterator DiskJobs::NextRunnable() {
  // Storages with a job earlier in the queue that later jobs must not pass: a waiting fence
  // holds back everything of its storage, and a fence waits for every earlier job.
  std::set<std::uint32_t> fenced;
  std::set<std::uint32_t> seen;
  for (auto job = queue_.begin(); job != queue_.end(); ++job) {
    const Lane& lane = lanes_[job->storage];
    const bool held = fenced.count(job->storage) != 0 || lane.fence_running;
    bool runnable = false;
    if (job->kind == JobKind::kFence) {
      runnable = !held && lane.running == 0 && seen.count(job->storage) == 0;
      if (!runnable) fenced.insert(job->storage);
    } else {
      runnable = !held && (job->kind != JobKind::kHash || hashing_ < hash_threads_);
    }
    if (runnable) return job;
    seen.insert(job->storage);
  }
  return queue_.end();
}

void DiskJobs::Work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    auto next = queue_.end();
    wake_.wait(lock, [&] {
      next = NextRunnable();
      return next != queue_.end() || (stop_ && queue_.empty());
    });
    if (next == queue_.end()) return;  // stopping, nothing left
    Job job = std::move(*next);
    queue_.erase(next);
    if (job.kind == JobKind::kFence) --queued_fences_;
    Lane& lane = lanes_[job.storage];
    ++lane.running;
    if (job.kind == JobKind::kFence) lane.fence_running = true;
    if (job.kind == JobKind::kHash) ++hashing_;
    ++running_;
    lock.unlock();
    job.run();
    job.run = nullptr;  // what it holds goes before the lock is taken again
    lock.lock();
    --running_;
    if (job.kind == JobKind::kHash) --hashing_;
    Lane& done = lanes_[job.storage];
    --done.running;
    if (job.kind == JobKind::kFence) done.fence_running = false;
    const bool last = done.running == 0;
    if (last) lanes_.erase(job.storage);
    // A finished fence lets the jobs behind it start, the last running job a waiting fence,
    // a finished hash another hash; a read or write lets nothing start (the threads are not
    // all woken for each block).
    if (job.kind != JobKind::kIo || (last && queued_fences_ > 0)) wake_.notify_all();
    if (queue_.empty() && running_ == 0) idle_.notify_all();
  }
}

}  // namespace lumora
