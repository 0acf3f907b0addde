// A small HTTP/1.1 server on 127.0.0.1 for tests: it runs on threads of its own and answers
// each request target with scripted responses, one connection per request.
//
//   HttpTestServer server;
//   server.Script("/a.torrent", {HttpTestServer::Stall(5000), HttpTestServer::Ok("body")});
//   fetcher.DownFile(server.Url("/a.torrent"), path);   // time-out, then success
//   EXPECT_EQ(server.RequestCount("/a.torrent"), 2);
//
// A held body goes out piece by piece as the test lets it (LetGo), so that a test can tie
// what the client sees to what it has let go, without timing.
//
// The n-th request of a target gets the n-th response of its script, the last one again
// once the script runs out; a target without a script gets 404. Targets are compared as
// they arrive on the wire (percent escapes included).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ferrow::testing {

class HttpTestServer {
 public:
  struct Response {
    int status = 200;
    std::string body;
    // Extra header lines, for instance {"Location", "/other"}.
    std::vector<std::pair<std::string, std::string>> headers;
    // With a Content-Length header; without one the body ends when the connection closes.
    bool send_length = true;
    // Sends nothing at all for this long after reading the request (or until the client
    // goes), then closes the connection without an answer.
    std::uint32_t stall_ms = 0;
    // A slow body: pieces of chunk_bytes, each after a pause of chunk_delay_ms.
    std::size_t chunk_bytes = 0;
    std::uint32_t chunk_delay_ms = 0;
    // A held body: each piece of chunk_bytes waits for a piece the test lets go (LetGo);
    // a body never let go waits until the client goes or the server stops.
    bool held = false;
  };

  static Response Ok(std::string body);
  static Response Status(int status);
  static Response Stall(std::uint32_t ms);
  static Response Redirect(std::string location);
  static Response Slow(std::string body, std::size_t chunk_bytes, std::uint32_t chunk_delay_ms);
  static Response Held(std::string body, std::size_t chunk_bytes);

  // Listens on 127.0.0.1 on a free port.
  HttpTestServer();
  HttpTestServer(const HttpTestServer&) = delete;
  HttpTestServer& operator=(const HttpTestServer&) = delete;
  // Stops listening, ends every connection (stalls and slow bodies too) and joins.
  ~HttpTestServer();

  std::uint16_t Port() const;
  // "http://127.0.0.1:<port>" followed by `target` (which begins with "/").
  std::string Url(std::string_view target) const;

  // Replaces the script of `target` and forgets its request count.
  void Script(const std::string& target, std::vector<Response> responses);

  // Requests seen for `target` so far.
  int RequestCount(const std::string& target) const;
  // Every request target in the order the requests arrived.
  std::vector<std::string> Targets() const;

  // Lets `pieces` more pieces of held bodies go out, to whichever held body waits first.
  // Thread-safe.
  void LetGo(int pieces);

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace ferrow::testing
