#include "engine/disk_io.h"

#include <libtorrent/disk_observer.hpp>
#include <libtorrent/hasher.hpp>

#include <boost/asio/executor_work_guard.hpp>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <tuple>
#include <vector>

#include "engine/beneath_storage.h"
#include "engine/disk_jobs.h"
#include "engine/file_pool.h"

namespace lumora {
namespace lt = libtorrent;

namespace {

constexpr int kBlock = lt::default_block_size;

lt::storage_error Refused(lt::operation_t operation) {
  return lt::storage_error(
      lt::error_code(boost::system::errc::operation_not_supported, lt::generic_category()),
      operation);
}

class DiskIo final : public lt::disk_interface, public lt::buffer_allocator_interface {
 public:
  DiskIo(lt::io_context& io, const lt::settings_interface& settings)
      : io_(io),
        settings_(settings),
        pool_(settings.get_int(lt::settings_pack::file_pool_size)),
        jobs_(settings.get_int(lt::settings_pack::aio_threads),
              settings.get_int(lt::settings_pack::hashing_threads)) {}

  ~DiskIo() override { jobs_.Drain(); }

  lt::storage_holder new_torrent(const lt::storage_params& params,
                                 const std::shared_ptr<void>&) override {
    const lt::storage_index_t index = free_.empty() ? storages_.end_index() : free_.back();
    if (!free_.empty()) free_.pop_back();
    auto storage = std::make_shared<BeneathStorage>(params, next_id_++, pool_);
    if (index == storages_.end_index()) {
      storages_.emplace_back(std::move(storage));
    } else {
      storages_[index] = std::move(storage);
    }
    return lt::storage_holder(index, *this);
  }

  void remove_torrent(lt::storage_index_t index) override {
    storages_[index]->Release(/*removed=*/true);
    storages_[index].reset();
    free_.push_back(index);
  }

  void async_read(lt::storage_index_t index, const lt::peer_request& r,
                  std::function<void(lt::disk_buffer_holder, const lt::storage_error&)> handler,
                  lt::disk_job_flags_t) override {
    auto storage = storages_[index];
    Run(Id(index), JobKind::kIo, [this, storage, r, handler = std::move(handler)]() mutable {
      char* buffer = new char[static_cast<std::size_t>(r.length)];
      lt::storage_error error;
      ReadThroughStore(*storage, r.piece, r.start, buffer, r.length, error);
      lt::disk_buffer_holder holder(*this, buffer, r.length);
      lt::post(io_, [handler = std::move(handler), holder = std::move(holder), error]() mutable {
        handler(std::move(holder), error);
      });
    });
  }

  bool async_write(lt::storage_index_t index, const lt::peer_request& r, const char* buf,
                   std::shared_ptr<lt::disk_observer> observer,
                   std::function<void(const lt::storage_error&)> handler,
                   lt::disk_job_flags_t) override {
    auto storage = storages_[index];
    const Key key{Id(index), r.piece, r.start};
    std::shared_ptr<char[]> data(new char[static_cast<std::size_t>(r.length)]);
    std::memcpy(data.get(), buf, static_cast<std::size_t>(r.length));
    bool full = false;
    std::shared_ptr<WriteBatch> started;
    {
      std::lock_guard lock(store_mutex_);
      store_[key] = Pending{data, r.length};
      queued_ += r.length;
      if (queued_ > settings_.get_int(lt::settings_pack::max_queued_disk_bytes)) {
        full = true;
        if (observer) observers_.push_back(observer);
      }
      // Blocks join the download's open batch; the first one starts its job, so that a
      // stream of blocks wakes a disk thread once, not once a block.
      std::shared_ptr<WriteBatch>& open = open_batches_[key.storage];
      if (!open) {
        started = open = std::make_shared<WriteBatch>();
        open->storage = key.storage;
      }
      open->blocks.push_back(
          QueuedWrite{std::move(storage), r, key, std::move(data), std::move(handler)});
    }
    if (started) {
      Run(key.storage, JobKind::kIo, [this, batch = std::move(started)] { WriteAll(*batch); });
    }
    return full;
  }

  void async_hash(
      lt::storage_index_t index, lt::piece_index_t piece, lt::span<lt::sha256_hash> v2,
      lt::disk_job_flags_t flags,
      std::function<void(lt::piece_index_t, const lt::sha1_hash&, const lt::storage_error&)>
          handler) override {
    auto storage = storages_[index];
    Run(Id(index), JobKind::kHash,
        [this, storage, piece, v2, flags, handler = std::move(handler)]() mutable {
          const lt::file_storage& files = storage->files();
          const bool v1 = bool(flags & lt::disk_interface::v1_hash);
          const int size1 = v1 ? files.piece_size(piece) : 0;
          const int size2 = v2.empty() ? 0 : storage->original().piece_size2(piece);
          const std::unique_ptr<char[]> bytes(
              new char[static_cast<std::size_t>(std::max(size1, size2))]);
          WaitForWrites(storage->Id(), piece);
          lt::storage_error error;
          ReadThroughStore(*storage, piece, 0, bytes.get(), std::max(size1, size2), error);
          lt::sha1_hash hash;
          if (!error) {
            if (v1) hash = lt::hasher(bytes.get(), size1).final();
            const int blocks = v2.empty() ? 0 : storage->original().blocks_in_piece2(piece);
            for (int i = 0; i < blocks; ++i) {
              const int at = i * kBlock;
              v2[i] = lt::hasher256(bytes.get() + at, std::min(kBlock, size2 - at)).final();
            }
          }
          lt::post(io_, [handler = std::move(handler), piece, hash, error] {
            handler(piece, hash, error);
          });
        });
  }

  void async_hash2(
      lt::storage_index_t index, lt::piece_index_t piece, int offset, lt::disk_job_flags_t,
      std::function<void(lt::piece_index_t, const lt::sha256_hash&, const lt::storage_error&)>
          handler) override {
    auto storage = storages_[index];
    Run(Id(index), JobKind::kHash,
        [this, storage, piece, offset, handler = std::move(handler)]() mutable {
          const int size = std::min(kBlock, storage->original().piece_size2(piece) - offset);
          const std::unique_ptr<char[]> bytes(new char[static_cast<std::size_t>(size)]);
          lt::storage_error error;
          ReadThroughStore(*storage, piece, offset, bytes.get(), size, error);
          lt::sha256_hash hash;
          if (!error) hash = lt::hasher256(bytes.get(), size).final();
          lt::post(io_, [handler = std::move(handler), piece, hash, error] {
            handler(piece, hash, error);
          });
        });
  }

  void async_move_storage(
      lt::storage_index_t, std::string path, lt::move_flags_t,
      std::function<void(lt::status_t, const std::string&, const lt::storage_error&)> handler)
      override {
    // The engine never moves a download: its place is fixed when it is added.
    lt::post(io_, [handler = std::move(handler), path = std::move(path)] {
      handler(lt::status_t::fatal_disk_error, path, Refused(lt::operation_t::file_rename));
    });
  }

  void async_release_files(lt::storage_index_t index, std::function<void()> handler) override {
    Fence(
        index, [](BeneathStorage& storage) { storage.Release(); }, std::move(handler));
  }

  void async_check_files(
      lt::storage_index_t index, const lt::add_torrent_params* resume,
      lt::aux::vector<std::string, lt::file_index_t>,
      std::function<void(lt::status_t, const lt::storage_error&)> handler) override {
    const bool claimed =
        resume != nullptr && (!resume->have_pieces.empty() || !resume->verified_pieces.empty() ||
                              !resume->unfinished_pieces.empty());
    lt::typed_bitfield<lt::piece_index_t> have;
    if (resume != nullptr) have = resume->have_pieces;
    auto storage = storages_[index];
    Run(Id(index), JobKind::kFence,
        [this, storage, claimed, have = std::move(have), handler = std::move(handler)] {
          lt::storage_error error;
          const lt::status_t status = storage->Check(claimed, have, error);
          lt::post(io_, [handler = std::move(handler), status, error] { handler(status, error); });
        });
  }

  void async_stop_torrent(lt::storage_index_t index, std::function<void()> handler) override {
    Fence(
        index, [](BeneathStorage& storage) { storage.Release(); }, std::move(handler));
  }

  void async_rename_file(
      lt::storage_index_t index, lt::file_index_t file, std::string name,
      std::function<void(const std::string&, lt::file_index_t, const lt::storage_error&)> handler)
      override {
    // libtorrent names the files of the add parameters' renamed_files this way, before
    // anything is written: the name changes where the file goes, nothing on disk is moved.
    auto storage = storages_[index];
    Run(Id(index), JobKind::kFence,
        [this, storage, file, name = std::move(name), handler = std::move(handler)] {
          storage->Rename(file, name);
          lt::post(io_, [handler = std::move(handler), file, name] {
            handler(name, file, lt::storage_error());
          });
        });
  }

  void async_delete_files(lt::storage_index_t, lt::remove_flags_t,
                          std::function<void(const lt::storage_error&)> handler) override {
    // The client deletes in game folders itself, through its own rules.
    lt::post(io_,
             [handler = std::move(handler)] { handler(Refused(lt::operation_t::file_remove)); });
  }

  void async_set_file_priority(
      lt::storage_index_t, lt::aux::vector<lt::download_priority_t, lt::file_index_t> priorities,
      std::function<void(const lt::storage_error&,
                         lt::aux::vector<lt::download_priority_t, lt::file_index_t>)>
          handler) override {
    // Every file is written where it belongs, whatever its priority: no part file.
    lt::post(io_, [handler = std::move(handler), priorities = std::move(priorities)]() mutable {
      handler(lt::storage_error(), std::move(priorities));
    });
  }

  void async_clear_piece(lt::storage_index_t index, lt::piece_index_t piece,
                         std::function<void(lt::piece_index_t)> handler) override {
    // Once every earlier job of the download is done, no write of the piece is pending.
    Run(Id(index), JobKind::kFence, [this, piece, handler = std::move(handler)] {
      lt::post(io_, [handler = std::move(handler), piece] { handler(piece); });
    });
  }

  void update_stats_counters(lt::counters&) const override {}

  std::vector<lt::open_file_state> get_status(lt::storage_index_t index) const override {
    return pool_.Status(Id(index));
  }

  void abort(bool wait) override {
    if (wait) jobs_.Drain();
  }

  void submit_jobs() override {}

  void settings_updated() override {
    pool_.Resize(settings_.get_int(lt::settings_pack::file_pool_size));
    jobs_.SetHashThreads(settings_.get_int(lt::settings_pack::hashing_threads));
  }

  void free_disk_buffer(char* buffer) override { delete[] buffer; }

 private:
  struct Key {
    std::uint32_t storage;
    lt::piece_index_t piece;
    int offset;
    bool operator<(const Key& other) const {
      return std::tie(storage, piece, offset) < std::tie(other.storage, other.piece, other.offset);
    }
  };
  struct Pending {
    std::shared_ptr<char[]> data;
    int length = 0;
  };
  struct QueuedWrite {
    std::shared_ptr<BeneathStorage> storage;
    lt::peer_request request;
    Key key;
    std::shared_ptr<char[]> data;
    std::function<void(const lt::storage_error&)> handler;
  };
  // The blocks of one download waiting for one disk job, in the order they came.
  struct WriteBatch {
    std::uint32_t storage = 0;
    std::deque<QueuedWrite> blocks;
  };

  // Writes the batch's blocks until none is left; blocks that join meanwhile are written too.
  void WriteAll(WriteBatch& batch) {
    for (;;) {
      std::deque<QueuedWrite> taken;
      {
        std::lock_guard lock(store_mutex_);
        if (batch.blocks.empty()) {
          const auto open = open_batches_.find(batch.storage);
          if (open != open_batches_.end() && open->second.get() == &batch) {
            open_batches_.erase(open);
          }
          return;
        }
        taken.swap(batch.blocks);
      }
      std::vector<std::pair<std::function<void(const lt::storage_error&)>, lt::storage_error>>
          answers;
      answers.reserve(taken.size());
      for (QueuedWrite& write : taken) {
        lt::storage_error error;
        const lt::peer_request& r = write.request;
        write.storage->Write(r.piece, r.start, write.data.get(), r.length, error);
        answers.emplace_back(std::move(write.handler), error);
      }
      // Posted before the blocks leave memory: a hash of a piece, which waits for that,
      // reports after every write of it (a failed write first).
      lt::post(io_, [answers = std::move(answers)]() mutable {
        for (auto& [handler, error] : answers) handler(error);
      });
      for (const QueuedWrite& write : taken) Written(write.key, write.request.length);
    }
  }

  std::uint32_t Id(lt::storage_index_t index) const { return storages_[index]->Id(); }

  // Posts a job to the disk threads. Until it has run and posted its answer, the session's
  // network thread keeps running: an answer never waits in a stopped io_context, to be
  // destroyed there after this object (its buffers come back here).
  void Run(std::uint32_t storage, JobKind kind, std::function<void()> job) {
    auto busy = std::make_shared<boost::asio::executor_work_guard<lt::io_context::executor_type>>(
        io_.get_executor());
    jobs_.Post(storage, kind, [busy = std::move(busy), job = std::move(job)] { job(); });
  }

  void Fence(lt::storage_index_t index, void (*work)(BeneathStorage&),
             std::function<void()> handler) {
    auto storage = storages_[index];
    {
      // Blocks that come after the fence go in a batch of their own, which waits for it.
      std::lock_guard lock(store_mutex_);
      open_batches_.erase(storage->Id());
    }
    Run(Id(index), JobKind::kFence, [this, storage, work, handler = std::move(handler)] {
      work(*storage);
      if (handler) lt::post(io_, handler);
    });
  }

  // Reads bytes of a piece: blocks still waiting to be written come from memory, the others
  // from disk in runs. A block missing from memory has been written already.
  void ReadThroughStore(BeneathStorage& storage, lt::piece_index_t piece, int offset, char* out,
                        int size, lt::storage_error& error) {
    const std::uint32_t id = storage.Id();
    int run_start = offset;  // the bytes from run_start to `at` are read from disk
    int at = offset;
    const int end = offset + size;
    const auto flush = [&] {
      if (at > run_start)
        storage.Read(piece, run_start, out + (run_start - offset), at - run_start, error);
    };
    while (at < end && !error) {
      const int block = at - at % kBlock;
      const int until = std::min(block + kBlock, end);
      bool from_memory = false;
      {
        std::lock_guard lock(store_mutex_);
        const auto found = store_.find(Key{id, piece, block});
        if (found != store_.end() && found->second.length >= until - block) {
          std::memcpy(out + (at - offset), found->second.data.get() + (at - block),
                      static_cast<std::size_t>(until - at));
          from_memory = true;
        }
      }
      if (from_memory) {
        flush();
        run_start = until;
      }
      at = until;
    }
    if (!error) flush();
  }

  // Until no block of the piece waits to be written. Its writes were posted before its hash
  // and jobs start in order, so they are running already: the wait is short and cannot
  // hold up the writes themselves.
  void WaitForWrites(std::uint32_t id, lt::piece_index_t piece) {
    std::unique_lock lock(store_mutex_);
    written_.wait(lock, [&] {
      const auto next = store_.lower_bound(Key{id, piece, 0});
      return next == store_.end() || next->first.storage != id || next->first.piece != piece;
    });
  }

  void Written(const Key& key, int length) {
    std::vector<std::weak_ptr<lt::disk_observer>> waking;
    {
      std::lock_guard lock(store_mutex_);
      store_.erase(key);
      written_.notify_all();
      queued_ -= length;
      if (!observers_.empty() &&
          queued_ <= settings_.get_int(lt::settings_pack::max_queued_disk_bytes) / 2) {
        waking.swap(observers_);
      }
    }
    if (waking.empty()) return;
    lt::post(io_, [waking = std::move(waking)] {
      for (const auto& weak : waking) {
        if (const auto observer = weak.lock()) observer->on_disk();
      }
    });
  }

  lt::io_context& io_;
  const lt::settings_interface& settings_;
  FilePool pool_;
  // Touched on libtorrent's network thread only.
  lt::aux::vector<std::shared_ptr<BeneathStorage>, lt::storage_index_t> storages_;
  std::vector<lt::storage_index_t> free_;
  std::uint32_t next_id_ = 1;

  std::mutex store_mutex_;
  std::condition_variable written_;
  std::map<Key, Pending> store_;  // blocks received and not yet written
  // Each download's batch that blocks still join (see async_write).
  std::map<std::uint32_t, std::shared_ptr<WriteBatch>> open_batches_;
  std::int64_t queued_ = 0;  // their bytes
  std::vector<std::weak_ptr<lt::disk_observer>> observers_;

  DiskJobs jobs_;  // last: its threads end before anything they use
};

}  // namespace

std::unique_ptr<lt::disk_interface> BeneathDiskIo(lt::io_context& io,
                                                  const lt::settings_interface& settings,
                                                  lt::counters&) {
  return std::make_unique<DiskIo>(io, settings);
}

}  // namespace lumora
