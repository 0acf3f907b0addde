/*
 * Starts a FileServer on a port the OS picks and checks it from real TCP clients bound to chosen
 * 127.x addresses: status codes for many request targets, bodies and lengths, keep-alive, HEAD,
 * timeouts and connection caps. Before each test the fixture writes a 1048589-byte pseudo-random
 * torrent and a five-byte index into a per-process temp folder. Start builds the server and runs
 * the io_context on a background thread. TearDown destroys the server on that same thread before
 * it releases the work guard and joins. FakeViews counts ListServed calls under a mutex, since the
 * io thread writes the counts while the test thread reads them.
 */
#include "server/files/file_server.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <climits>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace ferrow::server {
namespace {

namespace fs = std::filesystem;
namespace net = boost::asio;
namespace http = boost::beast::http;
using tcp = net::ip::tcp;

std::string Dotted(std::uint32_t address) {
  return net::ip::address_v4(address).to_string();
}

// Views of a fleet with two games: 7 and the largest id. Each address gets a list that
// names it; a game 9 whose "file" is a folder and a game 10 whose file is missing get 404.
class FakeViews : public Views {
 public:
  explicit FakeViews(const fs::path& folder) : folder_(folder) {}

  // The body names the caller's address, so a test can see which peer the server attributed the
  // request to.
  std::optional<std::string> SyncList(std::uint32_t pc) override {
    return "[LIST] for " + Dotted(pc) + "\r\n";
  }
  // The address is ignored. INT_MAX maps to the same file as 7, so the largest int id must parse.
  // 9 yields the folder itself, 10 a path that does not exist, and any other id nullopt.
  std::optional<fs::path> File(std::uint32_t, int game, ServedKind kind) override {
    const char* suffix = kind == ServedKind::kTorrent ? ".torrent" : ".idx";
    if (game == 7 || game == INT_MAX) return folder_ / ("game" + std::string(suffix));
    if (game == 9) return folder_;
    if (game == 10) return folder_ / "missing";
    return std::nullopt;
  }
  void ListServed(std::uint32_t pc) override {
    std::lock_guard lock(mutex_);
    ++served_[pc];
  }
  // Converts the dotted form back to the host-order key that ListServed received. operator[] makes
  // an unseen address read 0.
  int Served(const std::string& pc) {
    std::lock_guard lock(mutex_);
    return served_[net::ip::make_address_v4(pc).to_uint()];
  }

 private:
  fs::path folder_;
  std::mutex mutex_;
  std::map<std::uint32_t, int> served_;
};

struct Reply {
  int status = 0;  // 0: the connection closed without a response
  std::string body;
  // Empty when the response had no Content-Length header.
  std::string content_length;
};

// A client connection from a chosen loopback address. Reads give up after 20 s, so that a
// server that never answers fails the test instead of hanging it.
class Client {
 public:
  Client(std::uint16_t port, const std::string& from = "127.0.0.1") : socket_(io_) {
    socket_.open(tcp::v4());
    // Binding before connecting fixes the source address the server sees. Port 0 lets the OS
    // choose the local port.
    socket_.bind(tcp::endpoint(net::ip::make_address(from), 0));
    socket_.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
    timeval limit{20, 0};
    // With SO_RCVTIMEO, a blocking read fails once the limit passes, and Read turns that failure
    // into status 0.
    setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  }

  void Send(const std::string& bytes) { net::write(socket_, net::buffer(bytes)); }

  void Request(const std::string& method, const std::string& target) {
    // Sends no Connection header, so HTTP/1.1 keep-alive is the default and several requests can
    // share one socket.
    Send(method + " " + target + " HTTP/1.1\r\nHost: server\r\n\r\n");
  }

  Reply Read(bool head = false) {
    http::response_parser<http::string_body> parser;
    // Raised so the 1 MiB torrent body fits whatever the parser's default limit is.
    parser.body_limit(64 * 1024 * 1024);
    // A HEAD response carries a Content-Length but no body. Skipping stops the parser from waiting
    // for those bytes until the timeout.
    parser.skip(head);
    boost::beast::error_code ec;
    // buffer_ is a member, so bytes read past one response stay there for the next Read on a
    // kept-alive connection.
    http::read(socket_, buffer_, parser, ec);
    Reply reply;
    // Any failure leaves status 0: eof before a status line, a reset or the 20 s timeout.
    if (ec) return reply;
    reply.status = parser.get().result_int();
    reply.body = parser.get().body();
    reply.content_length = std::string(parser.get()[http::field::content_length]);
    return reply;
  }

  Reply Get(const std::string& target) {
    Request("GET", target);
    return Read();
  }

  // True once the server has closed the connection (nothing more to read).
  bool Closed() {
    char byte;
    boost::system::error_code ec;
    // A timeout or a received byte leaves ec as something other than eof or reset, so Closed
    // returns false.
    socket_.read_some(net::buffer(&byte, 1), ec);
    return ec == net::error::eof || ec == net::error::connection_reset;
  }

 private:
  net::io_context io_;
  tcp::socket socket_;
  boost::beast::flat_buffer buffer_;
};

std::string PatternBytes(std::size_t size) {
  // The fixed seed makes the bytes the same on every run. Taking the low byte of each draw also
  // yields zero bytes, so the transfer must be binary-clean.
  std::mt19937 random(11);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
  return bytes;
}

class FileServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(folder_);
    torrent_ = PatternBytes(1024 * 1024 + 13);
    // The temporary stream is flushed and closed at the end of the statement, before the server
    // can read the file.
    std::ofstream(folder_ / "game.torrent", std::ios::binary) << torrent_;
    std::ofstream(folder_ / "game.idx", std::ios::binary) << "index";
  }

  void Start(const FileServerLimits& limits = {}) {
    // The server is built on the test thread before io_.run starts, so Port() can be read without
    // racing the io thread.
    server_ = std::make_unique<FileServer>(io_, "127.0.0.1", 0, views_, limits);
    port_ = server_->Port();
    thread_ = std::thread([this] { io_.run(); });
  }

  void TearDown() override {
    if (server_) {
      std::promise<void> gone;
      // The server is destroyed on the io thread, so no handler of it can run at the same time.
      // Waiting on the promise ensures destruction has finished before the work guard goes.
      net::post(io_, [&] {
        server_.reset();
        gone.set_value();
      });
      gone.get_future().wait();
      // Without the guard, run returns once its pending handlers are drained, which lets join
      // complete.
      work_.reset();
      thread_.join();
    }
    fs::remove_all(folder_);
  }

  // The pid in the name keeps concurrent test processes out of each other's folders. It is
  // declared before views_, so views_ is built with a path that is already set.
  const fs::path folder_ = fs::temp_directory_path() / ("ferrow-files-" + std::to_string(getpid()));
  std::string torrent_;
  FakeViews views_{folder_};
  net::io_context io_;
  // Keeps io_.run from returning while the server briefly has no pending operation.
  net::executor_work_guard<net::io_context::executor_type> work_{io_.get_executor()};
  std::unique_ptr<FileServer> server_;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

TEST_F(FileServerTest, AnswersOnlyTheThreeFormsAsTheClientSpellsThem) {
  Start();
  // The table expects exact case, no query or fragment, no dot segments or percent-escapes, and
  // plain decimal ids with no sign or leading zero. An id must also fit in an int: 4294967303 must
  // not wrap to 7. Ids that parse but that the views reject get 404.
  const std::map<std::string, int> cases = {
      {"/SyncList.ini", 200},
      {"/7.torrent", 200},
      {"/7.idx", 200},
      {"/2147483647.torrent", 200},
      {"/synclist.ini", 404},
      {"/SYNCLIST.INI", 404},
      {"/7.TORRENT", 404},
      {"/7.Idx", 404},
      {"/SyncList.ini?x=1", 404},
      {"/7.torrent?", 404},
      {"/7.idx#a", 404},
      {"/../7.torrent", 404},
      {"/%2e%2e/7.torrent", 404},
      {"/..%2f7.idx", 404},
      {"/%37.torrent", 404},
      {"//7.torrent", 404},
      {"/./7.torrent", 404},
      {"/7.torrent/", 404},
      {"/x/../7.torrent", 404},
      {"http://server/7.torrent", 404},
      {"7.torrent", 404},
      {"*", 404},
      {"/", 404},
      {"/7", 404},
      {"/.torrent", 404},
      {"/7.torrent.idx", 404},
      {"/0.torrent", 404},
      {"/07.torrent", 404},
      {"/+7.torrent", 404},
      {"/-7.idx", 404},
      {"/7 .idx", 400},  // a space ends the target: not HTTP
      {"/2147483648.torrent", 404},
      {"/4294967303.torrent", 404},  // 7 + 2^32
      {"/99999999999999999999999999.idx", 404},
      {"/8.torrent", 404},  // no such game for this PC
      {"/9.torrent", 404},  // its path is a folder
      {"/10.idx", 404},     // its file is missing
      {"/" + std::string(4000, '1') + ".torrent", 404},
      {"/" + std::string(9000, 'a'), 400},  // longer than a header may be
  };
  for (const auto& [target, status] : cases) {
    // A fresh connection per case, so a 400 that closes the connection cannot spoil the next case.
    Client client(port_);
    EXPECT_EQ(client.Get(target).status, status) << target;
  }
}

TEST_F(FileServerTest, OtherMethodsAreNotAllowed) {
  Start();
  for (const std::string method : {"POST", "PUT", "DELETE", "OPTIONS"}) {
    Client client(port_);
    // Content-Length: 0 makes each request well-formed, so the 405 is due to the method alone.
    client.Send(method + " /SyncList.ini HTTP/1.1\r\nHost: s\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(client.Read().status, 405) << method;
  }
}

TEST_F(FileServerTest, SendsTheFileWholeWithItsLength) {
  Start();
  Client client(port_);
  const Reply reply = client.Get("/7.torrent");
  ASSERT_EQ(reply.status, 200);
  EXPECT_EQ(reply.content_length, std::to_string(torrent_.size()));
  // EXPECT_TRUE on == keeps a failure from printing both megabyte-long strings.
  EXPECT_TRUE(reply.body == torrent_);

  client.Request("HEAD", "/7.torrent");
  const Reply head = client.Read(true);
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.content_length, std::to_string(torrent_.size()));
  EXPECT_EQ(head.body, "");

  // Still the same connection: kept alive.
  EXPECT_EQ(client.Get("/7.idx").body, "index");
}

// Two clients from different addresses each receive a list naming their own address.
TEST_F(FileServerTest, EachAddressGetsItsListAndTheViewsHearWhenItWasSent) {
  Start();
  Client first(port_, "127.0.0.21");
  Client second(port_, "127.0.0.22");
  EXPECT_EQ(first.Get("/SyncList.ini").body, "[LIST] for 127.0.0.21\r\n");
  const Reply reply = second.Get("/SyncList.ini");
  EXPECT_EQ(reply.body, "[LIST] for 127.0.0.22\r\n");
  EXPECT_EQ(reply.content_length, std::to_string(reply.body.size()));
  second.Request("HEAD", "/SyncList.ini");
  EXPECT_EQ(second.Read(true).status, 200);
  // The next answer on a connection comes after the views heard of the one before.
  EXPECT_EQ(first.Get("/7.idx").status, 200);
  EXPECT_EQ(second.Get("/7.idx").status, 200);
  EXPECT_EQ(views_.Served("127.0.0.21"), 1);
  EXPECT_EQ(views_.Served("127.0.0.22"), 1);  // a HEAD is no fetch
}

TEST_F(FileServerTest, ServesThreeHundredConnectionsAtOnce) {
  Start();
  constexpr int kClients = 300;
  std::vector<std::unique_ptr<Client>> clients;
  std::vector<std::string> addresses;
  for (int i = 0; i < kClients; ++i) {
    addresses.push_back("127.0." + std::to_string(1 + i / 200) + "." + std::to_string(1 + i % 200));
    clients.push_back(std::make_unique<Client>(port_, addresses.back()));
  }
  // All 300 requests are sent before any reply is read, so the server must hold every connection
  // open at once. Even clients ask for the index and odd ones for the list.
  for (int i = 0; i < kClients; ++i) clients[i]->Request("GET", i % 2 ? "/SyncList.ini" : "/7.idx");
  for (int i = 0; i < kClients; ++i) {
    const Reply reply = clients[i]->Read();
    ASSERT_EQ(reply.status, 200) << addresses[i];
    EXPECT_EQ(reply.body, i % 2 ? "[LIST] for " + addresses[i] + "\r\n" : "index");
  }
}

TEST_F(FileServerTest, AHalfRequestBlocksNobodyAndTimesOut) {
  FileServerLimits limits;
  limits.timeout = std::chrono::milliseconds(1000);
  Start(limits);
  Client stalled(port_, "127.0.0.30");
  // The header stops partway, so the server waits for the rest on this connection.
  stalled.Send("GET /SyncList.ini HTTP/1.1\r\nHost: ser");
  Client other(port_, "127.0.0.31");
  EXPECT_EQ(other.Get("/7.torrent").status, 200);
  // Closed blocks until the server's 1 s limit closes the socket, or until the client's own 20 s
  // timeout returns false.
  EXPECT_TRUE(stalled.Closed());
}

// Holds one kept-alive connection from each address (each admitted: it got an answer), then
// opens one more from `over`: closed unanswered.
void ExpectRefusedOverCap(std::uint16_t port, const std::vector<std::string>& held_from,
                          const std::string& over_from,
                          std::vector<std::unique_ptr<Client>>& held) {
  for (const std::string& from : held_from) {
    held.push_back(std::make_unique<Client>(port, from));
    EXPECT_EQ(held.back()->Get("/7.idx").status, 200) << from;
  }
  Client over(port, over_from);
  over.Request("GET", "/7.idx");
  // Status 0 means the connection closed without any response.
  EXPECT_EQ(over.Read().status, 0);
}

TEST_F(FileServerTest, ConnectionsOverTheAddressCapAreClosed) {
  FileServerLimits limits;
  limits.connections_per_address = 3;
  Start(limits);
  std::vector<std::unique_ptr<Client>> held;
  ExpectRefusedOverCap(port_, {"127.0.0.40", "127.0.0.40", "127.0.0.40"}, "127.0.0.40", held);
  // Another address is still admitted while .40 is at its cap.
  EXPECT_EQ(Client(port_, "127.0.0.41").Get("/7.idx").status, 200);
  held.pop_back();  // one leaves: room again once the server has seen it go
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  bool served = false;
  // The closed socket reaches the server asynchronously, so the loop keeps trying fresh
  // connections until one is served or 20 s pass.
  while (!served && std::chrono::steady_clock::now() < deadline) {
    served = Client(port_, "127.0.0.40").Get("/7.idx").status == 200;
  }
  EXPECT_TRUE(served);
}

TEST_F(FileServerTest, ConnectionsOverTheTotalCapAreClosed) {
  FileServerLimits limits;
  limits.connections = 3;
  Start(limits);
  std::vector<std::unique_ptr<Client>> held;
  // Four distinct addresses, so the per-address cap cannot be why the fourth connection is
  // refused.
  ExpectRefusedOverCap(port_, {"127.0.0.50", "127.0.0.51", "127.0.0.52"}, "127.0.0.53", held);
}

}  // namespace
}  // namespace ferrow::server
