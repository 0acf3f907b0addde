/*
 * Builds and runs the whole service on one io_context. It creates the data folder if needed, opens
 * state.db and loads the settings, then builds the catalogue, seeder, PC link, fleet, file server,
 * publish jobs and API in dependency order. All of them are locals of RunServer holding references
 * to each other, so they live until io.run() returns and are destroyed in reverse order. Any
 * exception during setup or from the loop is reported, and the function returns 1.
 */
#include "server/cli/run_server.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <csignal>
#include <filesystem>
#include <functional>
#include <iostream>

#include "server/api/api_handler.h"
#include "server/api/api_server.h"
#include "server/api/publish_jobs.h"
#include "server/catalog/catalog.h"
#include "server/files/file_server.h"
#include "server/fleet/adapters.h"
#include "server/fleet/fleet.h"
#include "server/link/pc_link.h"
#include "server/seed/seeder.h"
#include "server/store/database.h"
#include "server/store/settings.h"

namespace ferrow::server {

namespace fs = std::filesystem;

namespace {

// Makes the data folder when missing, readable by the service's user and group alone.
void MakeDataFolder(const fs::path& data) {
  // An existing folder is left as it is, permissions included. A new one gets mode 0750 in place
  // of the umask default.
  if (fs::exists(data)) return;
  fs::create_directories(data);
  fs::permissions(data, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec,
                  fs::perm_options::replace);
}

}  // namespace

int RunServer(const ServerConfig& config) {
  // With SIGPIPE ignored, writing to a socket the peer has closed gives an error instead of ending
  // the process.
  std::signal(SIGPIPE, SIG_IGN);
  const fs::path data = config.data;
  try {
    MakeDataFolder(data);
    const fs::path state = data / "state.db";
    Database db(state.string());
    const Settings settings = LoadSettings(db);
    Catalog catalog(db, data);
    Seeder seeder(SeederSettings{config.address, settings.peer_port, settings.upload_cap});

    boost::asio::io_context io;
    // PcLink needs its report callback before Fleet exists, since Fleet is built on the link's
    // sender. Reports that arrive before fleet_ptr is set are dropped.
    Fleet* fleet_ptr = nullptr;
    PcLinkSettings link_settings;
    link_settings.address = config.address;
    link_settings.port = config.udp_port;
    link_settings.pc_port = config.pc_port;
    link_settings.channel_key = settings.channel_key;
    PcLink link(io, link_settings, db, [&fleet_ptr](std::uint32_t pc, const Report& report) {
      if (fleet_ptr) fleet_ptr->OnReport(pc, report);
    });
    CatalogVersions versions(catalog);
    LinkSender sender(link);
    SeederControl seeds(seeder);
    // versions, sender and seeds adapt the catalogue, link and seeder to what Fleet takes.
    Fleet fleet(db, versions, sender, seeds);
    fleet_ptr = &fleet;
    FileServer files(io, config.address, config.http_port, fleet);

    PublishJobs jobs(io, state, data);
    ApiHandler handler(
        ApiParts{db, catalog, fleet, jobs, &seeder, [&link, &fleet](const Settings& changed) {
                   link.SetChannelKey(changed.channel_key);
                   fleet.SettingsChanged();
                   std::cerr << "ferrow-server: settings changed\n";
                 }});
    ApiServerOptions api_options;
    api_options.address = config.api.host;
    api_options.port = config.api.port;
    ApiServer api(io, api_options, handler);

    boost::asio::steady_timer tick(io);
    // Each wait rearms the timer only after Fleet::Tick returns, so ticks are one second plus the
    // tick's own time apart. A tick that throws is logged and the ticking goes on. The abort error
    // after io.stop() ends the chain.
    std::function<void()> schedule = [&] {
      tick.expires_after(std::chrono::seconds(1));
      tick.async_wait([&](const boost::system::error_code& error) {
        if (error) return;
        try {
          fleet.Tick();
        } catch (const std::exception& e) {
          std::cerr << "ferrow-server: fleet tick failed: " << e.what() << "\n";
        }
        schedule();
      });
    };
    schedule();

    boost::asio::signal_set signals(io, SIGINT, SIGTERM);
    // Stopping io makes io.run() return, which leads to the clean exit with status 0.
    signals.async_wait([&io](const boost::system::error_code& error, int signal) {
      if (error) return;
      std::cerr << "ferrow-server: " << (signal == SIGTERM ? "SIGTERM" : "SIGINT")
                << ", stopping\n";
      io.stop();
    });

    std::cerr << "ferrow-server: serving PCs at " << config.address << " (UDP " << config.udp_port
              << ", HTTP " << config.http_port << ", peers " << settings.peer_port << "), API at "
              << config.api.host << ":" << api.Port() << ", data in " << data.string() << "\n";
    io.run();
    std::cerr << "ferrow-server: stopped\n";
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "ferrow-server: cannot run: " << e.what() << "\n";
    return 1;
  }
}

}  // namespace ferrow::server
