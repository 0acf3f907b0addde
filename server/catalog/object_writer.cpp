/*
 * Moves store writes off the caller's thread: Begin, Write and End queue jobs that one background
 * thread runs in order through NewObject. Push holds the caller back once the queued bytes would
 * pass max_queued_. The first failure is kept and the queue emptied, and every later Push and
 * Finish rethrows it.
 */
#include "server/catalog/object_writer.h"

#include "server/catalog/catalog.h"
#include "server/catalog/content_store.h"

namespace ferrow::server {

namespace fs = std::filesystem;

struct ObjectWriter::Open {
  explicit Open(fs::path path) : object(std::move(path)) {}
  NewObject object;
};

ObjectWriter::ObjectWriter(std::size_t max_queued)
    : max_queued_(max_queued), thread_([this] { Run(); }) {}

ObjectWriter::~ObjectWriter() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  // Run checks stop_ before taking a job, so jobs still queued are dropped and an object still
  // open is released without Close.
  thread_.join();
}

void ObjectWriter::Begin(fs::path path) {
  Push({Job::Kind::kBegin, std::move(path), {}, std::nullopt}, 0);
}

void ObjectWriter::Write(Chunk chunk) {
  const std::size_t bytes = chunk.size;
  Push({Job::Kind::kWrite, {}, std::move(chunk), std::nullopt}, bytes);
}

void ObjectWriter::End(std::optional<fs::path> keep_as) {
  Push({Job::Kind::kEnd, {}, {}, std::move(keep_as)}, 0);
}

void ObjectWriter::Push(Job job, std::size_t bytes) {
  std::unique_lock<std::mutex> lock(mutex_);
  // With no bytes queued, any chunk is accepted, even one larger than max_queued_; with a limit of
  // 64, 48 queued and a chunk of 32, the caller waits until 32 or fewer remain.
  changed_.wait(lock, [&] { return failure_ || queued_ == 0 || queued_ + bytes <= max_queued_; });
  RaiseFailure();
  queued_ += bytes;
  jobs_.push_back(std::move(job));
  changed_.notify_all();
}

void ObjectWriter::Finish() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return failure_ || (jobs_.empty() && !busy_); });
  RaiseFailure();
}

void ObjectWriter::RaiseFailure() {
  if (failure_) std::rethrow_exception(failure_);
}

void ObjectWriter::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (true) {
    changed_.wait(lock, [&] { return stop_ || !jobs_.empty(); });
    if (stop_) break;
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    busy_ = true;
    // The lock is released while writing, so callers can queue the next chunks in the meantime.
    lock.unlock();
    std::exception_ptr failure;
    try {
      Do(job);
    } catch (...) {
      failure = std::current_exception();
    }
    lock.lock();
    busy_ = false;
    queued_ -= job.chunk.size;
    if (failure && !failure_) failure_ = failure;
    if (failure_) {
      jobs_.clear();
      queued_ = 0;
    }
    changed_.notify_all();
  }
  open_.reset();
}

void ObjectWriter::Do(Job& job) {
  switch (job.kind) {
    case Job::Kind::kBegin:
      open_ = std::make_unique<Open>(job.path);
      break;
    case Job::Kind::kWrite:
      open_->object.Write(job.chunk.bytes.get(), job.chunk.size);
      break;
    case Job::Kind::kEnd: {
      open_->object.Close();
      // The path is copied before open_.reset() destroys the object that owns it.
      const fs::path written = open_->object.Path();
      open_.reset();
      if (job.keep_as) {
        // Write-back starts before the rename, so the later FlushToDisk has little left to do;
        // without keep_as the finished file is deleted.
        StartWriteBack(written);
        fs::rename(written, *job.keep_as);
      } else {
        fs::remove(written);
      }
      break;
    }
  }
}

}  // namespace ferrow::server
