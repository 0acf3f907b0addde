// The last stamp of the keyed channel taken from each PC, kept in the server's database
// (table channel_stamps: one row per PC address) so that a datagram recorded on the network
// is refused after a restart too. Read whole at construction, written through on every
// stamp taken, before the datagram's report is handed on.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "protocol/channel_auth.h"
#include "server/store/database.h"

namespace ferrow::server {

class DatabaseStampBook final : public protocol::StampBook {
 public:
  // Creates the table when missing and reads it.
  explicit DatabaseStampBook(Database& db);

  // The last stamp taken from `sender` (network byte order, as the channel's code keeps
  // addresses); 0 when none was.
  std::int64_t Last(std::uint32_t sender) const override;
  // Keeps `stamp` as the last of `sender`. False, nothing kept, when the database refused it.
  bool Take(std::uint32_t sender, std::int64_t stamp, std::int64_t now_us) override;
  // Where the stamps are kept, for a refusal's reason.
  std::string Place() const override { return "the server's database (channel_stamps)"; }

 private:
  Database& db_;
  std::map<std::uint32_t, std::int64_t> last_;
};

}  // namespace ferrow::server
