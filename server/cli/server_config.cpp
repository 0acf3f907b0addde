/*
 * Reads the configuration for "run". ReadServerConfig collects --config and the override flags,
 * applies the INI file's [server] section through Apply to a default ServerConfig, then applies
 * the flags over it, so a flag wins over the file. Apply checks every key, whichever source it
 * comes from. ParseHostPort shares ReadPort's port rule with the commands' --api.
 */
#include "server/cli/server_config.h"

#include <boost/asio/ip/address_v4.hpp>
#include <charconv>
#include <optional>

#include <boost/property_tree/ini_parser.hpp>
#include <boost/property_tree/ptree.hpp>

namespace ferrow::server {
namespace {

std::uint16_t ReadPort(const std::string& text, const std::string& what) {
  unsigned value = 0;
  const char* end = text.data() + text.size();
  // from_chars rejects signs and leading spaces. Trailing text such as "80x" fails the ptr check,
  // and a value past the range of unsigned sets ec. "65536" parses but fails the range check.
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc{} || ptr != end || value == 0 || value > 65535) {
    throw UsageError(what + ": '" + text + "' is not a port (1..65535)");
  }
  return static_cast<std::uint16_t>(value);
}

void Apply(ServerConfig& config, const std::string& key, const std::string& value) {
  if (key == "data") {
    if (value.empty()) throw UsageError("data: empty folder");
    config.data = value;
  } else if (key == "address") {
    boost::system::error_code error;
    // The address is only checked for IPv4 form; the text is stored as given.
    boost::asio::ip::make_address_v4(value, error);
    if (error) throw UsageError("address: '" + value + "' is not an IPv4 address");
    config.address = value;
  } else if (key == "api") {
    config.api = ParseHostPort(value);
  } else if (key == "http_port") {
    config.http_port = ReadPort(value, key);
  } else if (key == "udp_port") {
    config.udp_port = ReadPort(value, key);
  } else if (key == "pc_port") {
    config.pc_port = ReadPort(value, key);
  } else {
    throw UsageError("unknown setting '" + key + "'");
  }
}

}  // namespace

HostPort ParseHostPort(const std::string& text) {
  // The split is at the last colon, so ":80" is rejected, and "host:" fails inside ReadPort on the
  // empty port. The host is not checked further.
  const std::size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) {
    throw UsageError("'" + text + "' is not HOST:PORT");
  }
  return HostPort{text.substr(0, colon), ReadPort(text.substr(colon + 1), "port")};
}

ServerConfig ReadServerConfig(const std::vector<std::string>& args) {
  std::vector<std::pair<std::string, std::string>> flags;
  std::optional<std::string> file;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& flag = args[i];
    // Every argument must be a "--" flag with a value after it. With --config given twice, the
    // last file wins.
    if (flag.rfind("--", 0) != 0) throw UsageError("unexpected argument '" + flag + "'");
    if (i + 1 >= args.size()) throw UsageError(flag + " needs a value");
    const std::string& value = args[++i];
    if (flag == "--config") {
      file = value;
    } else if (flag == "--data" || flag == "--address" || flag == "--api") {
      // Flags are kept in command-line order and applied after the file, so a later flag overrides
      // an earlier one.
      flags.emplace_back(flag.substr(2), value);
    } else {
      throw UsageError("unknown option '" + flag + "'");
    }
  }
  ServerConfig config;
  if (file) {
    boost::property_tree::ptree tree;
    try {
      boost::property_tree::ini_parser::read_ini(*file, tree);
    } catch (const boost::property_tree::ini_parser_error& e) {
      throw UsageError("cannot read the configuration file: " + std::string(e.what()));
    }
    // Sections other than [server] are ignored. A file without [server] leaves the defaults.
    if (const auto section = tree.get_child_optional("server")) {
      for (const auto& [key, node] : *section) {
        // An empty value keeps the default (the shipped file has "address =" to fill in).
        if (!node.data().empty()) Apply(config, key, node.data());
      }
    }
  }
  for (const auto& [key, value] : flags) Apply(config, key, value);
  // address has no default, so it must come from the file or --address.
  if (config.address.empty()) {
    throw UsageError("no address: set address in the configuration file or pass --address");
  }
  return config;
}

}  // namespace ferrow::server
