/*
 * Keeps each PC's last channel stamp in memory and in the channel_stamps table. The constructor
 * loads every row whose address parses as IPv4. Last answers from memory alone. Take writes the
 * database first and updates memory only once the write succeeds, so memory never holds a stamp
 * the table lacks.
 */
#include "server/link/stamp_book.h"

#include <boost/asio/ip/address_v4.hpp>
#include <cstring>

namespace ferrow::server {
namespace {

// The dotted text of an address in network byte order.
std::string Dotted(std::uint32_t network_order) {
  boost::asio::ip::address_v4::bytes_type bytes;
  // Copying the four address bytes straight into the integer keeps them in wire order on any host,
  // matching NetworkOrder below.
  std::memcpy(bytes.data(), &network_order, 4);
  return boost::asio::ip::address_v4(bytes).to_string();
}

std::uint32_t NetworkOrder(const std::string& dotted) {
  const auto bytes = boost::asio::ip::make_address_v4(dotted).to_bytes();
  std::uint32_t address = 0;
  std::memcpy(&address, bytes.data(), 4);
  return address;
}

}  // namespace

DatabaseStampBook::DatabaseStampBook(Database& db) : db_(db) {
  db_.Exec(
      "CREATE TABLE IF NOT EXISTS channel_stamps ("
      " address TEXT PRIMARY KEY,"  // the PC's dotted IPv4 address
      " stamp INTEGER NOT NULL)");  // microseconds since 1970 UTC
  Statement rows = db_.Prepare("SELECT address, stamp FROM channel_stamps");
  while (rows.Step()) {
    boost::system::error_code error;
    const std::string address = rows.Text(0);
    // The non-throwing overload screens the text; NetworkOrder uses the throwing one, so a
    // malformed row is skipped here instead of aborting construction.
    boost::asio::ip::make_address_v4(address, error);
    if (!error) last_[NetworkOrder(address)] = rows.Int(1);
  }
}

std::int64_t DatabaseStampBook::Last(std::uint32_t sender) const {
  const auto found = last_.find(sender);
  return found == last_.end() ? 0 : found->second;
}

bool DatabaseStampBook::Take(std::uint32_t sender, std::int64_t stamp, std::int64_t /*now_us*/) {
  try {
    // An upsert keeps a single row per address, replacing the older stamp.
    db_.Prepare(
           "INSERT INTO channel_stamps (address, stamp) VALUES (?1, ?2)"
           " ON CONFLICT (address) DO UPDATE SET stamp = excluded.stamp")
        .Bind(1, Dotted(sender))
        .Bind(2, stamp)
        .Run();
  } catch (const DatabaseError&) {
    return false;
  }
  last_[sender] = stamp;
  return true;
}

}  // namespace ferrow::server
