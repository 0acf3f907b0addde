/*
 * Sends one HTTP/1.1 request to the JSON API over a fresh blocking connection and returns the
 * status with the parsed JSON body. Any network failure, and any answer that is not JSON, becomes
 * ApiUnreachable. QueryEscape %-escapes the values that the commands splice into targets and query
 * strings.
 */
#include "server/cli/api_client.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace ferrow::server {

namespace beast = boost::beast;
namespace http = boost::beast::http;
using boost::asio::ip::tcp;

namespace {
// Answers such as a long event list stay well below this.
constexpr std::uint64_t kReplyLimit = 256ull * 1024 * 1024;
}  // namespace

ApiReply CallApi(const HostPort& api, std::string_view method, const std::string& target,
                 const std::optional<nlohmann::json>& body) {
  // The same "host:port" text fills the Host header and every error message below.
  const std::string where = api.host + ":" + std::to_string(api.port);
  try {
    boost::asio::io_context io;
    tcp::resolver resolver(io);
    beast::tcp_stream stream(io);
    stream.connect(resolver.resolve(api.host, std::to_string(api.port)));
    http::request<http::string_body> request(
        http::string_to_verb(beast::string_view(method.data(), method.size())), target, 11);
    request.set(http::field::host, where);
    request.set(http::field::accept, "application/json");
    if (body) {
      request.set(http::field::content_type, "application/json");
      // The replace handler puts a replacement character in place of invalid UTF-8 in strings, so
      // dump does not throw on them.
      request.body() = body->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    // The connection is closed after this one answer, and the shutdown after the read ends it from
    // this side too.
    request.keep_alive(false);
    request.prepare_payload();
    http::write(stream, request);
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    // A larger answer makes http::read throw system_error, which the catch below reports as
    // ApiUnreachable.
    parser.body_limit(kReplyLimit);
    http::read(stream, buffer, parser);
    beast::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    ApiReply reply;
    reply.status = static_cast<int>(parser.get().result_int());
    // With exceptions off, bad JSON gives a discarded value. Even an error status with a non-JSON
    // body therefore raises ApiUnreachable rather than returning a status.
    reply.body = nlohmann::json::parse(parser.get().body(), nullptr, false);
    if (reply.body.is_discarded()) {
      throw ApiUnreachable("the server at " + where + " did not answer in JSON");
    }
    return reply;
  } catch (const boost::system::system_error& e) {
    throw ApiUnreachable("cannot reach the server at " + where + ": " + e.code().message());
  }
}

std::string QueryEscape(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(c);
    } else {
      out.push_back('%');
      // The high nibble comes first, then the low one: a space (0x20) becomes "%20".
      out.push_back(kHex[u >> 4]);
      out.push_back(kHex[u & 15]);
    }
  }
  return out;
}

}  // namespace ferrow::server
