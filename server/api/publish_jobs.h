// Publishing as background jobs: each runs Publish on a thread of its own with its own
// database connection, while the network thread answers progress questions. When a job
// ends, its `finished` callback runs on the network thread (the io_context) and only then
// does the job read as done, so that whatever the callback records is there when a client
// sees the job finished. One game publishes one version at a time.
#pragma once

#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "server/catalog/catalog.h"

namespace ferrow::server {

struct PublishJob {
  std::int64_t id = 0;
  int game = 0;
  std::string folder;
  std::string state;  // "running", "done", "failed"
  PublishProgress progress;
  std::optional<VersionInfo> version;            // done: the version made
  std::string error;                             // failed: why
  std::int64_t started_at = 0, finished_at = 0;  // seconds since 1970 UTC
};

class PublishJobs {
 public:
  using Finished = std::function<void(const PublishJob&)>;

  // `database` is the state file each job opens; `data` the data folder Publish writes to.
  PublishJobs(boost::asio::io_context& io, std::filesystem::path database,
              std::filesystem::path data);
  // Cancels the running jobs and waits for their threads. Destroy it on the network thread
  // or once the io_context no longer runs.
  ~PublishJobs();
  PublishJobs(const PublishJobs&) = delete;
  PublishJobs& operator=(const PublishJobs&) = delete;

  // Starts publishing the folder as the game's next version. Raises ApiError 409 while a
  // job of the same game runs.
  std::int64_t Start(int game, const std::filesystem::path& folder, Finished finished);
  std::optional<PublishJob> Job(std::int64_t id) const;
  std::vector<PublishJob> Running() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace ferrow::server
