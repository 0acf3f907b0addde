/*
 * Runs up to two reader threads that share one chunk counter. Each reader takes the next chunk of
 * 256 file indexes, reads their facts into that chunk's slot of a 16-slot ring, and marks the slot
 * ready. Take moves the caller's chunk forward, which frees the slots behind it and wakes the
 * readers. All counters and ready marks are guarded by the one mutex. Stop, run by the destructor
 * or a failed start, joins every started thread before the ring is freed.
 */
#include "client/folders/facts_ahead.h"

#include <algorithm>

#include "platform/beneath.h"

namespace ferrow::client {

FactsAhead::FactsAhead(const std::string& folder, std::size_t count,
                       std::function<std::string_view(std::size_t)> name_at)
    : count_(count), name_at_(std::move(name_at)), results_(kWindow * kChunk), ready_(kWindow, 0) {
  // Rounded up, so 600 files give 3 chunks; threads never outnumber chunks, so 100 files start one
  // thread and 0 files start none.
  const std::size_t chunks = (count + kChunk - 1) / kChunk;
  const unsigned threads = static_cast<unsigned>(std::min<std::size_t>(kThreads, chunks));
  try {
    for (unsigned t = 0; t < threads; ++t) {
      threads_.emplace_back([this, folder] { Read(folder); });
    }
  } catch (...) {
    // Threads already started are stopped and joined before the exception goes on, since a
    // joinable std::thread destroyed unjoined would end the program.
    Stop();
    throw;
  }
}

FactsAhead::~FactsAhead() {
  Stop();
}

void FactsAhead::Stop() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void FactsAhead::Read(const std::string& folder) {
  // A folder that cannot be opened gives no facts: the caller reads by path then.
  const auto game = platform::Beneath::Open(folder);
  const std::size_t chunks = (count_ + kChunk - 1) / kChunk;
  for (;;) {
    std::size_t chunk = 0;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // A reader waits while the window is full: with taken_chunk_ at 5, chunks up to 20 may be
      // read, and chunk 21 waits.
      changed_.wait(lock, [&] { return stop_ || next_chunk_ < taken_chunk_ + kWindow; });
      if (stop_ || next_chunk_ >= chunks) return;
      chunk = next_chunk_++;
    }
    // The ring slot is this thread's alone until it is marked ready.
    const std::size_t slot = chunk % kWindow;
    const std::size_t first = chunk * kChunk;
    const std::size_t end = std::min(count_, first + kChunk);
    for (std::size_t k = first; k < end; ++k) {
      results_[slot * kChunk + (k - first)] =
          game ? game->Facts(name_at_(k)) : std::optional<platform::FileFacts>();
    }
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      // Storing chunk + 1 lets 0 mean empty and tells apart chunks sharing a slot: chunk 3 and
      // chunk 19 both use slot 3.
      ready_[slot] = chunk + 1;
    }
    changed_.notify_all();
  }
}

std::optional<platform::FileFacts> FactsAhead::Take(std::size_t k) {
  const std::size_t chunk = k / kChunk;
  const std::size_t slot = chunk % kWindow;
  std::unique_lock<std::mutex> lock(mutex_);
  if (chunk != taken_chunk_) {
    // The chunks before are done with: their slots may be read into again.
    taken_chunk_ = chunk;
    changed_.notify_all();
  }
  changed_.wait(lock, [&] { return ready_[slot] == chunk + 1; });
  return results_[slot * kChunk + (k - chunk * kChunk)];
}

}  // namespace ferrow::client
