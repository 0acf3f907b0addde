// The JSON API over real HTTP on loopback, against the real catalogue, fleet
// and publisher.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include "server/store/settings.h"
#include "tests/server/api/api_fixture.h"

namespace ferrow::server::testing {
namespace {

using boost::asio::ip::tcp;
using nlohmann::json;

// A connection to the API that sends raw bytes and reads what comes back, each
// read bounded by a time-out so that a test that waits for text never hangs.
class RawConnection {
 public:
  // A blocking socket on its own io_context. SO_RCVTIMEO of 30 s makes a read on a silent
  // connection fail, so ReadMore returns false instead of waiting for ever.
  explicit RawConnection(std::uint16_t port) : socket_(io_) {
    socket_.connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port));
    timeval limit{30, 0};
    setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  }
  void Send(const std::string& bytes) { boost::asio::write(socket_, boost::asio::buffer(bytes)); }
  // Reads what the next read gives; false when the connection ended or stayed
  // silent.
  bool ReadMore() {
    char chunk[4096];
    boost::system::error_code error;
    const std::size_t n = socket_.read_some(boost::asio::buffer(chunk), error);
    if (error || n == 0) return false;
    received_.append(chunk, n);
    return true;
  }
  // Reads until the text has come `count` times (true) or the connection ends
  // or stays silent (false).
  bool ReadUntil(const std::string& text, int count = 1) {
    for (;;) {
      int found = 0;
      // Counts each occurrence in all text received so far, not only the last read. It steps one
      // character at a time, so overlapping matches count too.
      for (auto at = received_.find(text); at != std::string::npos;
           at = received_.find(text, at + 1)) {
        ++found;
      }
      if (found >= count) return true;
      if (!ReadMore()) return false;
    }
  }
  // Reads until the server closes the connection.
  void ReadToEnd() {
    while (ReadMore()) {
    }
  }
  const std::string& Received() const { return received_; }

 private:
  boost::asio::io_context io_;
  tcp::socket socket_;
  std::string received_;
};

// game_ is declared before server_, so the source folder outlives the server and its publish jobs.
// The folder holds a 70000-byte executable and one small data file.
class ApiHttpTest : public ::testing::Test {
 protected:
  ApiHttpTest() {
    game_.WriteFile("Starfall/bin/game.exe", std::string(70000, 'x'));
    game_.WriteFile("Starfall/data/level1.dat", "level one");
  }
  std::filesystem::path Game() const {
    return std::filesystem::path(game_.NativePath()) / "Starfall";
  }

  ferrow::testing::Sandbox game_;
  ApiFixture server_;
};

// Game 1 is published first so that the version and rollout cases get past the game check. Each
// case opens its own connection with Connection: close, so ReadToEnd ends when the server closes
// it.
TEST_F(ApiHttpTest, BadRequestsGetAStatusAndAnError) {
  ASSERT_EQ(server_.PublishAndWait(1, Game()), 1);
  struct Case {
    const char* method;
    const char* target;
    const char* body;
    int status;
    const char* error;  // a part of the error text
  };
  const Case cases[] = {
      {"GET", "/api/nothing", "", 404, "no such resource"},
      {"GET", "/index.html", "", 404, "no such resource"},
      {"DELETE", "/api/settings", "", 405, "method not allowed"},
      {"GET", "/api/rollouts/3/pause", "", 405, "method not allowed"},
      {"POST", "/api/rollouts", "{\"game\":", 400, "not valid JSON"},
      {"POST", "/api/rollouts", "[1,2]", 400, "JSON object"},
      {"POST", "/api/rollouts", R"({"game":1})", 400, "target"},
      {"POST", "/api/rollouts", R"({"game":99,"target":{"all":true}})", 404, "no game 99"},
      {"POST", "/api/rollouts", R"({"game":1,"version":7,"target":{"all":true}})", 404,
       "no version 7"},
      {"POST", "/api/rollouts/77/pause", "", 404, "no rollout 77"},
      {"GET", "/api/games/99/versions", "", 404, "no game 99"},
      {"GET", "/api/games/x1/versions", "", 400, "bad game id"},
      {"GET", "/api/jobs/55", "", 404, "no job 55"},
      {"GET", "/api/events?pc=10.0.0", "", 400, "bad IPv4 address"},
      {"GET", "/api/events?colour=red", "", 400, "unknown parameter"},
      {"POST", "/api/games/1/publish", R"({"folder":"relative/path"})", 400, "absolute"},
      {"POST", "/api/games/1/publish", R"({"folder":"/nonexistent/ferrow"})", 400,
       "is not a folder"},
      {"POST", "/api/games/1/publish", R"({"folder":"/tmp","name":"a|b"})", 400, "'|'"},
      {"POST", "/api/pcs/10.0.0/stoptask", R"({"game":1})", 400, "bad IPv4 address"},
      {"POST", "/api/pcs/10.0.0.8/stoptask", R"({"game":42})", 404, "no game 42"},
      {"PUT", "/api/settings", R"({"colour":1})", 400, "unknown setting colour"},
      {"PUT", "/api/settings", R"({"peer_port":40000})", 400, ""},
      {"POST", "/api/games/99/delete", "", 404, "no game 99"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target + " " + c.body);
    RawConnection connection(server_.Api().port);
    connection.Send(std::string(c.method) + " " + c.target +
                    " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                    "Connection: close\r\nContent-Length: " +
                    std::to_string(std::strlen(c.body)) + "\r\n\r\n" + c.body);
    connection.ReadToEnd();
    const std::string& reply = connection.Received();
    // Twelve characters: "HTTP/1.1 " and the three-digit status.
    EXPECT_EQ(reply.substr(0, 12), "HTTP/1.1 " + std::to_string(c.status));
    // Parsed without exceptions, so a body that is not JSON becomes a discarded value and fails
    // the object check. An empty expected error matches any text, so the peer_port case checks
    // only the status.
    const json body = json::parse(reply.substr(reply.find("\r\n\r\n") + 4), nullptr, false);
    ASSERT_TRUE(body.is_object()) << reply;
    EXPECT_NE(body.value("error", "").find(c.error), std::string::npos) << body;
  }
  // The server is still there, with the settings as they were.
  EXPECT_EQ(server_.Call("GET", "/api/settings").body["peer_port"], Settings{}.peer_port);
}

TEST_F(ApiHttpTest, RequestsBeyondTheLimitsAreRefusedAndTheServerGoesOn) {
  struct Case {
    std::string request;
    const char* status;
  };
  // Each request breaks one limit: a declared 2,000,000-byte body of which one byte is sent, a
  // non-JSON content type, and a Host that is not loopback. The others are a 40000-byte header, a
  // request line that is not HTTP, and a non-numeric Content-Length.
  const Case cases[] = {
      {"PUT /api/settings HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
       "application/json\r\n"
       "Content-Length: 2000000\r\n\r\n{",
       "413"},
      {"POST /api/games/1/delete HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
       "text/plain\r\n"
       "Content-Length: 0\r\n\r\n",
       "415"},
      {"GET /api/status HTTP/1.1\r\nHost: rebound.example:11480\r\n\r\n", "403"},
      {"GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Filler: " + std::string(40000, 'a') +
           "\r\n\r\n",
       "431"},
      {"HELLO THERE\r\n\r\n", "400"},
      {"GET /api/status HTTP/1.1\r\nContent-Length: zz\r\n\r\n", "400"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request.substr(0, 60));
    RawConnection connection(server_.Api().port);
    connection.Send(c.request);
    // The reply line is all that is needed, whether or not the server then closes the connection,
    // so ReadUntil is used rather than ReadToEnd.
    EXPECT_TRUE(connection.ReadUntil(std::string("HTTP/1.1 ") + c.status));
  }
  // Two requests on one kept-alive connection.
  RawConnection connection(server_.Api().port);
  // Both requests go out in one write, so the server must find the second after the first and
  // answer both on the same connection.
  connection.Send(
      "GET /api/pcs HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\nGET "
      "/api/games HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_TRUE(connection.ReadUntil("HTTP/1.1 200 OK", 2));
  EXPECT_EQ(server_.Call("GET", "/api/status").status, 200);
}

TEST_F(ApiHttpTest, PublishedVersionsRollOutAndTheRolloutIsSteered) {
  EXPECT_EQ(server_.PublishAndWait(5, Game()), 1);
  // Adding level2.dat makes the second publish version 2 with three files. The game's name comes
  // from the folder, and its path puts that name under D:\Games.
  game_.WriteFile("Starfall/data/level2.dat", "level two");
  EXPECT_EQ(server_.PublishAndWait(5, Game()), 2);

  const json versions = server_.Call("GET", "/api/games/5/versions").body;
  ASSERT_EQ(versions.size(), 2u);
  EXPECT_EQ(versions[1]["number"], 2);
  EXPECT_EQ(versions[1]["files"], 3);
  const json games = server_.Call("GET", "/api/games").body;
  ASSERT_EQ(games.size(), 1u);
  EXPECT_EQ(games[0]["name"], "Starfall");
  EXPECT_EQ(games[0]["path"], "D:\\Games\\Starfall");
  EXPECT_EQ(games[0]["latest"], 2);
  EXPECT_EQ(server_.Call("GET", "/api/events?kind=publish&game=5").body.size(), 2u);

  for (const char* pc : {"10.9.0.7", "10.9.0.8"}) {
    EXPECT_EQ(server_.Call("POST", std::string("/api/pcs/") + pc, json{{"name", "front"}}).status,
              200);
  }
  EXPECT_EQ(server_.Call("GET", "/api/pcs").body.size(), 2u);
  // "latest" resolves to the newest version, 2, which the reply reports.
  const ApiReply started = server_.Call(
      "POST", "/api/rollouts",
      json{{"game", 5}, {"version", "latest"}, {"target", {{"pcs", {"10.9.0.7", "10.9.0.8"}}}}});
  ASSERT_EQ(started.status, 200) << started.body;
  EXPECT_EQ(started.body["version"], 2);
  const std::string id = std::to_string(started.body["id"].get<std::int64_t>());
  // Looks the rollout up by id in a fresh list each time. It returns "missing" when the rollout is
  // absent, so a lost rollout fails the comparison.
  const auto state = [&] {
    for (const json& r : server_.Call("GET", "/api/rollouts").body) {
      if (std::to_string(r["id"].get<std::int64_t>()) == id) return r["state"].get<std::string>();
    }
    return std::string("missing");
  };
  EXPECT_EQ(state(), "active");
  // The actions run in this order because each expected state follows from the one before: pause,
  // resume back to active, then cancel.
  for (const auto& [action, after] : std::vector<std::pair<std::string, std::string>>{
           {"pause", "paused"}, {"resume", "active"}, {"cancel", "cancelled"}}) {
    EXPECT_EQ(server_.Call("POST", "/api/rollouts/" + id + "/" + action, json::object()).status,
              200);
    EXPECT_EQ(state(), after);
  }
  const json status = server_.Call("GET", "/api/status").body;
  EXPECT_EQ(status["games"][0]["latest"], 2);
  EXPECT_TRUE(status.contains("cells") && status.contains("pcs") && status.contains("seeder"));
}

TEST_F(ApiHttpTest, AGameIsNotPublishedTwiceAtOnce) {
  ASSERT_EQ(server_.PublishAndWait(3, Game()), 1);
  // A write lock on the database holds the next job before it can record its version (the
  // game itself is unchanged, so starting the job writes nothing).
  Database other((server_.Data() / "state.db").string());
  {
    // While hold lives, the first job stays running, so the second publish overlaps it. The lock
    // is released when the block ends.
    Transaction hold(other);
    ASSERT_EQ(server_.Call("POST", "/api/games/3/publish", json{{"folder", Game()}}).status, 202);
    const ApiReply again = server_.Call("POST", "/api/games/3/publish", json{{"folder", Game()}});
    EXPECT_EQ(again.status, 409);
    EXPECT_NE(again.body.value("error", "").find("is being published"), std::string::npos);
  }
}

// Stderr is captured around all the calls: the key must appear in no reply and no log line, though
// the database holds it. The second call, refused for a bad peer_port, carries the key as well.
TEST_F(ApiHttpTest, TheChannelKeyIsSetButNeverShownOrLogged) {
  const std::string key = "k3y-Sup3r-Secret-7781";
  ::testing::internal::CaptureStderr();
  const ApiReply saved = server_.Call("PUT", "/api/settings", json{{"channel_key", key}});
  const ApiReply bad =
      server_.Call("PUT", "/api/settings", json{{"channel_key", key}, {"peer_port", 99999}});
  std::string everything = saved.body.dump() + bad.body.dump();
  for (const char* target : {"/api/settings", "/api/status", "/api/events", "/api/pcs"}) {
    everything += server_.Call("GET", target).body.dump();
  }
  const std::string logged = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(saved.status, 200);
  EXPECT_EQ(bad.status, 400);
  EXPECT_TRUE(saved.body["channel_key_set"].get<bool>());
  EXPECT_EQ(LoadSettings(server_.db_).channel_key, key);
  EXPECT_EQ(everything.find(key), std::string::npos);
  EXPECT_EQ(logged.find(key), std::string::npos);
}

// The stream replies with text/event-stream and sends a status event at once. A publish made
// afterwards must arrive as a publish event and as a status with latest 1.
TEST_F(ApiHttpTest, TheStreamSendsTheStatusAndNewEvents) {
  RawConnection stream(server_.Api().port);
  stream.Send("GET /api/stream HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  ASSERT_TRUE(stream.ReadUntil("event: status\ndata: {"));
  EXPECT_NE(stream.Received().find("text/event-stream"), std::string::npos);
  server_.PublishAndWait(8, Game());
  EXPECT_TRUE(stream.ReadUntil("\"kind\":\"publish\"")) << stream.Received();
  EXPECT_TRUE(stream.ReadUntil("\"latest\":1"));
}

}  // namespace
}  // namespace ferrow::server::testing
