// The server's parts as `ferrow-server run` wires them, in a temporary data folder on a
// loopback address of its own, with the API on a free port and the network thread running.
// Tests talk to it over real HTTP.
#pragma once

#include <unistd.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "server/api/api_handler.h"
#include "server/api/api_server.h"
#include "server/api/publish_jobs.h"
#include "server/catalog/catalog.h"
#include "server/cli/api_client.h"
#include "server/fleet/adapters.h"
#include "server/fleet/fleet.h"
#include "server/link/pc_link.h"
#include "server/seed/seeder.h"
#include "server/store/database.h"
#include "tests/support/sandbox.h"

namespace ferrow::server::testing {

// An address of 127.0.0.0/8 that no other test process of this machine picks at the same
// time (from the process id and a counter).
std::string LoopbackAddress();

// Members are built in declaration order. So data_ exists before db_ opens state.db inside it, and
// each part that takes a reference comes after what it refers to.
class ApiFixture {
 public:
  ApiFixture();
  ~ApiFixture();

  ApiReply Call(std::string_view method, const std::string& target,
                const std::optional<nlohmann::json>& body = std::nullopt);
  // Publishes the folder through the API and waits for the job; the version number.
  int PublishAndWait(int game, const std::filesystem::path& folder);
  HostPort Api() const { return {"127.0.0.1", api_->Port()}; }
  std::filesystem::path Data() const { return data_.NativePath(); }

  ferrow::testing::Sandbox data_;
  std::string address_;
  Database db_;
  Catalog catalog_;
  boost::asio::io_context io_;
  std::unique_ptr<Seeder> seeder_;
  std::unique_ptr<PcLink> link_;
  std::unique_ptr<CatalogVersions> versions_;
  std::unique_ptr<LinkSender> sender_;
  std::unique_ptr<SeederControl> seeds_;
  std::unique_ptr<Fleet> fleet_;
  std::unique_ptr<PublishJobs> jobs_;
  std::unique_ptr<ApiHandler> handler_;
  std::unique_ptr<ApiServer> api_;
  std::thread thread_;
};

// The second octet is 140–199 from pid % 60, the third 1–250 from the pid divided by 60, and the
// fourth 1–250 from a counter. For example, pid 12345 on its first call gives 127.185.206.1.
inline std::string LoopbackAddress() {
  static std::atomic<int> counter{0};
  const unsigned pid = static_cast<unsigned>(getpid());
  const int n = counter++;
  return "127.1" + std::to_string(40 + pid % 60) + "." + std::to_string((pid / 60) % 250 + 1) +
         "." + std::to_string(n % 250 + 1);
}

// The seeder and the PC link bind to this fixture's loopback address. The link's callback reaches
// fleet_ through this; reports are handled on io_, which runs only once fleet_ is set.
inline ApiFixture::ApiFixture()
    : address_(LoopbackAddress()), db_((Data() / "state.db").string()), catalog_(db_, Data()) {
  seeder_ = std::make_unique<Seeder>(SeederSettings{address_, 11443, 0});
  PcLinkSettings link;
  link.address = address_;
  link_ = std::make_unique<PcLink>(
      io_, link, db_, [this](std::uint32_t pc, const Report& r) { fleet_->OnReport(pc, r); });
  versions_ = std::make_unique<CatalogVersions>(catalog_);
  sender_ = std::make_unique<LinkSender>(*link_);
  seeds_ = std::make_unique<SeederControl>(*seeder_);
  fleet_ = std::make_unique<Fleet>(db_, *versions_, *sender_, *seeds_);
  jobs_ = std::make_unique<PublishJobs>(io_, Data() / "state.db", Data());
  handler_ =
      std::make_unique<ApiHandler>(ApiParts{db_, catalog_, *fleet_, *jobs_, seeder_.get(), {}});
  ApiServerOptions options;
  // Port 0 lets the system pick a free port, and Api() reads the chosen one back.
  options.port = 0;
  api_ = std::make_unique<ApiServer>(io_, options, *handler_);
  thread_ = std::thread([this] { io_.run(); });
}

inline ApiFixture::~ApiFixture() {
  // Stopping io_ and joining the thread first means no handler runs while parts are destroyed.
  // After that, api_ and jobs_ go before the remaining members.
  io_.stop();
  thread_.join();
  api_.reset();
  jobs_.reset();
}

inline ApiReply ApiFixture::Call(std::string_view method, const std::string& target,
                                 const std::optional<nlohmann::json>& body) {
  return CallApi(Api(), method, target, body);
}

// Starts the job, expecting 202 with a job id, then polls it every 20 ms for up to two minutes.
// "done" returns the version, while any state other than "running", or the deadline, throws.
inline int ApiFixture::PublishAndWait(int game, const std::filesystem::path& folder) {
  const ApiReply started =
      Call("POST", "/api/games/" + std::to_string(game) + "/publish", {{{"folder", folder}}});
  if (started.status != 202) throw std::runtime_error("publish: " + started.body.dump());
  const std::string job = "/api/jobs/" + std::to_string(started.body["job"].get<int>());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (std::chrono::steady_clock::now() < deadline) {
    const ApiReply state = Call("GET", job);
    if (state.body.value("state", "") == "done") return state.body["version"].get<int>();
    if (state.body.value("state", "") != "running") {
      throw std::runtime_error("publish failed: " + state.body.dump());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  throw std::runtime_error("publish did not end");
}

}  // namespace ferrow::server::testing
