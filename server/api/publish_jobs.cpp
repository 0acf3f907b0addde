/*
 * Runs each publish on a thread of its own with a fresh Database connection and keeps every job in
 * a table keyed by increasing id under one mutex. Each outcome returns to the io_context's thread
 * through a posted handler. That handler records the result, runs the caller's callback, marks the
 * job done or failed, and joins the job's thread. Threads reach the state through a raw pointer,
 * which stays valid because the destructor joins every listed thread; posted handlers hold only a
 * weak pointer.
 */
#include "server/api/publish_jobs.h"

#include <algorithm>
#include <atomic>
#include <boost/asio/post.hpp>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "server/api/requests.h"
#include "server/store/database.h"
#include "server/store/unix_time.h"

namespace ferrow::server {
namespace {
// Finished jobs kept for their progress to be read back.
constexpr std::size_t kKeptJobs = 100;
}  // namespace

struct PublishJobs::State {
  boost::asio::io_context& io;
  std::filesystem::path database, data;
  mutable std::mutex mutex;
  std::map<std::int64_t, PublishJob> jobs;
  std::map<std::int64_t, std::thread> threads;
  // Passed by address to every Publish call, and set only by the destructor.
  std::atomic<bool> cancel{false};
  std::int64_t next_id = 1;

  State(boost::asio::io_context& context, std::filesystem::path db, std::filesystem::path folder)
      : io(context), database(std::move(db)), data(std::move(folder)) {}
};

PublishJobs::PublishJobs(boost::asio::io_context& io, std::filesystem::path database,
                         std::filesystem::path data)
    : state_(std::make_shared<State>(io, std::move(database), std::move(data))) {}

PublishJobs::~PublishJobs() {
  // Cancel is raised before joining so running Publish calls are asked to stop rather than waited
  // out. The threads are swapped out under the lock and joined outside it, because each job's
  // progress callback takes the same mutex.
  state_->cancel = true;
  std::map<std::int64_t, std::thread> threads;
  {
    std::lock_guard lock(state_->mutex);
    threads.swap(state_->threads);
  }
  for (auto& [id, thread] : threads) thread.join();
}

std::int64_t PublishJobs::Start(int game, const std::filesystem::path& folder, Finished finished) {
  std::lock_guard guard(state_->mutex);
  for (const auto& [id, job] : state_->jobs) {
    if (job.game == game && job.state == "running") {
      throw ApiError(409, "game " + std::to_string(game) + " is being published (job " +
                              std::to_string(id) + ")");
    }
  }
  // Drops finished jobs from the lowest id up until fewer than kKeptJobs remain. If every kept job
  // is still running, none is dropped and the table grows past the limit.
  while (state_->jobs.size() >= kKeptJobs) {
    auto oldest = std::find_if(state_->jobs.begin(), state_->jobs.end(),
                               [](const auto& entry) { return entry.second.state != "running"; });
    if (oldest == state_->jobs.end()) break;
    state_->jobs.erase(oldest);
  }
  const std::int64_t id = state_->next_id++;
  PublishJob& job = state_->jobs[id];
  job.id = id;
  job.game = game;
  job.folder = folder.string();
  job.state = "running";
  job.started_at = UnixSeconds();

  std::weak_ptr<State> weak = state_;
  State* state = state_.get();
  // The thread is stored under the same lock that Start holds until it returns. So the posted
  // handler, which looks the thread up under that lock, finds it even if Publish finishes at once.
  state_->threads.emplace(id, std::thread([state, weak, id, game, folder, finished] {
                            std::optional<VersionInfo> version;
                            std::string error;
                            try {
                              Database db(state->database.string());
                              version = Publish(
                                  db, state->data, game, folder,
                                  [state, id](const PublishProgress& progress) {
                                    std::lock_guard lock(state->mutex);
                                    state->jobs[id].progress = progress;
                                  },
                                  &state->cancel);
                            } catch (const std::exception& e) {
                              error = e.what();
                            }
                            // The rest runs on the network thread, unless the jobs are gone by
                            // then.
                            boost::asio::post(state->io, [weak, id, version, error, finished] {
                              auto alive = weak.lock();
                              if (!alive) return;
                              PublishJob done;
                              {
                                std::lock_guard lock(alive->mutex);
                                auto it = alive->jobs.find(id);
                                if (it == alive->jobs.end()) return;
                                it->second.version = version;
                                it->second.error = error;
                                it->second.finished_at = UnixSeconds();
                                done = it->second;
                                // Only the copy handed to the callback says done or failed. The
                                // stored job stays running, so Running lists it and Start still
                                // refuses the same game, until the callback has returned.
                                done.state = version ? "done" : "failed";
                              }
                              if (finished) finished(done);
                              std::thread thread;
                              {
                                std::lock_guard lock(alive->mutex);
                                alive->jobs[id].state = done.state;
                                if (auto t = alive->threads.find(id); t != alive->threads.end()) {
                                  thread = std::move(t->second);
                                  alive->threads.erase(t);
                                }
                              }
                              // The thread has already posted this handler, so the join only waits
                              // for it to return and takes it off the table.
                              if (thread.joinable()) thread.join();
                            });
                          }));
  return id;
}

std::optional<PublishJob> PublishJobs::Job(std::int64_t id) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->jobs.find(id);
  if (it == state_->jobs.end()) return std::nullopt;
  return it->second;
}

std::vector<PublishJob> PublishJobs::Running() const {
  std::lock_guard lock(state_->mutex);
  std::vector<PublishJob> out;
  for (const auto& [id, job] : state_->jobs) {
    if (job.state == "running") out.push_back(job);
  }
  return out;
}

}  // namespace ferrow::server
