// The file server's routing behind Beast's request parser, as the server reads a request:
// the header is parsed under the server's header limit and, once whole, its target routed.
// Properties: the parser and the router neither crash nor hang on any bytes; a target the
// router takes is exactly the canonical spelling of what it names ("/SyncList.ini",
// "/<id>.torrent", "/<id>.idx" with a positive 32-bit id without sign or leading zeros), so
// nothing else (escapes, dots, slashes, queries, case) ever names a file; and every
// canonical spelling is taken. Input: the request bytes as sent.
#include <algorithm>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "server/files/file_route.h"
#include "tests/fuzz/fuzz_support.h"

namespace http = boost::beast::http;
using ferrow::server::FileTarget;
using ferrow::server::RouteFileTarget;

namespace {

constexpr std::size_t kHeaderLimit = 8 * 1024;  // FileServerLimits' default

std::string Canonical(const FileTarget& target) {
  switch (target.kind) {
    case FileTarget::Kind::kSyncList:
      return "/SyncList.ini";
    case FileTarget::Kind::kTorrent:
      return "/" + std::to_string(target.game) + ".torrent";
    case FileTarget::Kind::kIndex:
      return "/" + std::to_string(target.game) + ".idx";
  }
  return {};
}

void CheckTarget(std::string_view target) {
  const auto routed = RouteFileTarget(target);
  if (!routed) return;
  FUZZ_EXPECT(routed->kind == FileTarget::Kind::kSyncList ? routed->game == 0 : routed->game > 0,
              "routed to an impossible game id");
  FUZZ_EXPECT(Canonical(*routed) == target, "a target that is not a canonical spelling routed");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  CheckTarget(input);

  // Every id spelt canonically is taken: one drawn from the input's first bytes.
  std::uint32_t drawn = 0;
  std::memcpy(&drawn, data, std::min(size, sizeof drawn));
  const int game = static_cast<int>(drawn & INT_MAX);
  if (game > 0) {
    for (const auto kind : {FileTarget::Kind::kTorrent, FileTarget::Kind::kIndex}) {
      const auto routed = RouteFileTarget(Canonical({kind, game}));
      FUZZ_EXPECT(routed && routed->kind == kind && routed->game == game,
                  "a canonical target was refused");
    }
  }

  http::request_parser<http::empty_body> parser;
  parser.header_limit(kHeaderLimit);
  parser.eager(true);
  boost::beast::error_code ec;
  std::size_t used = 0;
  while (used < size && !parser.is_header_done()) {
    const std::size_t taken = parser.put(boost::asio::buffer(data + used, size - used), ec);
    if (ec || taken == 0) break;
    used += taken;
  }
  if (!ec && parser.is_header_done()) {
    const auto target = parser.get().target();
    CheckTarget(std::string_view(target.data(), target.size()));
  }
  return 0;
}
