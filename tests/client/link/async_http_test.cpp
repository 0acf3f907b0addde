#include "client/link/async_http.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/event_loop.h"
#include "platform/fs.h"
#include "platform/http_request.h"
#include "tests/support/http_test_server.h"
#include "tests/support/sandbox.h"

namespace ferrow::client {
namespace {

using testing::HttpTestServer;

struct ProgressEvent {
  float percent;
  std::int32_t bytes_read;
  std::int32_t total_bytes;
};

class AsyncHttpTest : public ::testing::Test {
 protected:
  // Records every Progress event of the fetcher; each lets one more piece of a held body
  // of `source` go, so that the client sees a piece before the next one leaves.
  void RecordProgress(HttpTestServer& source) {
    fetcher.Progress = [this, &source](float& percent, std::int32_t& bytes_read,
                                       std::int32_t& total) {
      progress.push_back({percent, bytes_read, total});
      source.LetGo(1);
    };
  }

  ferrow::testing::Sandbox sandbox;
  HttpTestServer server;
  AsyncHttp fetcher;
  std::vector<ProgressEvent> progress;
};

std::string Bytes(std::size_t count) {
  std::string bytes(count, '\0');
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return bytes;
}

TEST_F(AsyncHttpTest, DownFileOutcomes) {
  HttpTestServer::Response no_length = HttpTestServer::Ok("streamed until close");
  no_length.send_length = false;
  struct Case {
    const char* name;
    std::vector<HttpTestServer::Response> script;
    const char* again_time;  // nullptr: the default
    bool result;
    std::string error_info;
    int requests;
    std::optional<std::string> file;  // nullopt: no file may be written
  };
  const std::vector<Case> cases = {
      {"ok", {HttpTestServer::Ok("torrent bytes")}, nullptr, true, "", 1, "torrent bytes"},
      {"404 three attempts",
       {HttpTestServer::Status(404)},
       nullptr,
       false,
       "Error Code:404",
       3,
       std::nullopt},
      {"500 then 200",
       {HttpTestServer::Status(500), HttpTestServer::Ok("x")},
       nullptr,
       true,
       "",
       2,
       "x"},
      {"empty body", {HttpTestServer::Ok("")}, nullptr, true, "", 1, ""},
      {"no content length", {no_length}, nullptr, true, "", 1, "streamed until close"},
      {"again time 0",
       {HttpTestServer::Status(404)},
       "0",
       false,
       "Error Code:404",
       1,
       std::nullopt},
      {"again time 1",
       {HttpTestServer::Status(404)},
       "1",
       false,
       "Error Code:404",
       1,
       std::nullopt},
      {"again time 2.5 rounds to 2",
       {HttpTestServer::Status(503)},
       "2.5",
       false,
       "Error Code:503",
       2,
       std::nullopt},
      {"again time without a number",
       {HttpTestServer::Status(404)},
       "many",
       false,
       "Error Code:404",
       1,
       std::nullopt},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string target = "/case" + std::to_string(++n) + ".torrent";
    const std::string save = sandbox.PathOf("case" + std::to_string(n) + ".torrent");
    server.Script(target, c.script);
    AsyncHttp fresh;
    if (c.again_time) fresh.AgainTime(c.again_time);
    EXPECT_EQ(fresh.DownFile(server.Url(target), save), c.result);
    EXPECT_EQ(fresh.ErrorInfo(), c.error_info);
    EXPECT_EQ(server.RequestCount(target), c.requests);
    EXPECT_EQ(platform::PathExists(save), c.file.has_value());
    if (c.file) {
      EXPECT_EQ(sandbox.ReadFile("case" + std::to_string(n) + ".torrent"), *c.file);
    }
  }
}

// The limits of one call: a body over them, announced or arriving, and a transfer still
// trickling at the deadline end the call at once, with no further attempt and no file.
TEST_F(AsyncHttpTest, LimitsEndTheCallWithoutAnotherAttempt) {
  HttpTestServer::Response streamed = HttpTestServer::Ok(Bytes(5000));
  streamed.send_length = false;
  const std::string over = "Body over 1000 bytes";
  const std::string timeout = platform::HttpErrorText(platform::kHttpErrorTimeout);
  struct Case {
    const char* name;
    HttpTestServer::Response response;
    bool result;
    std::string error_info;
  };
  const std::vector<Case> cases = {
      {"at the limit", HttpTestServer::Ok(Bytes(1000)), true, ""},
      {"announced over the limit", HttpTestServer::Ok(Bytes(1001)), false, over},
      {"streamed over the limit", streamed, false, over},
      // A byte every 200 ms never meets the receive time-out; 40 s of body in all.
      {"endless trickle", HttpTestServer::Slow(Bytes(200), 1, 200), false, timeout},
  };
  const protocol::FetchLimits limits{1000, 1500};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string target = "/limit" + std::to_string(++n) + ".idx";
    const std::string save = sandbox.PathOf("limit" + std::to_string(n) + ".idx");
    server.Script(target, {c.response});
    AsyncHttp fresh;
    EXPECT_EQ(fresh.DownFile(server.Url(target), save, limits), c.result);
    EXPECT_EQ(fresh.ErrorInfo(), c.error_info);
    EXPECT_EQ(server.RequestCount(target), 1);
    EXPECT_EQ(platform::PathExists(save), c.result);
    // The text fetch keeps the same limits.
    AsyncHttp text;
    EXPECT_EQ(text.GetHttpInfo(server.Url(target), limits).empty(), !c.result);
  }
}

TEST_F(AsyncHttpTest, RedirectIsFollowedInside) {
  server.Script("/old.idx", {HttpTestServer::Redirect("/new.idx")});
  server.Script("/new.idx", {HttpTestServer::Ok("index")});
  EXPECT_TRUE(fetcher.DownFile(server.Url("/old.idx"), sandbox.PathOf("a.idx")));
  EXPECT_EQ(sandbox.ReadFile("a.idx"), "index");
  EXPECT_EQ(server.RequestCount("/old.idx"), 1);
  EXPECT_EQ(server.RequestCount("/new.idx"), 1);
}

TEST_F(AsyncHttpTest, GetHttpInfoReturnsTheBodyOrEmptyText) {
  server.Script("/SyncList.ini", {HttpTestServer::Ok("[List]\r\nCount=2\r\n")});
  EXPECT_EQ(fetcher.GetHttpInfo(server.Url("/SyncList.ini")), "[List]\r\nCount=2\r\n");
  EXPECT_EQ(fetcher.ErrorInfo(), "");

  fetcher.AgainTime("1");
  EXPECT_EQ(fetcher.GetHttpInfo(server.Url("/missing.ini")), "");
  EXPECT_EQ(fetcher.ErrorInfo(), "Error Code:404");
}

// A stall as long as this is never waited out: a call that waited for it would take a minute.
constexpr std::uint32_t kMinuteStallMs = 60000;

TEST_F(AsyncHttpTest, StalledServerTimesOutAndALaterAttemptSucceeds) {
  server.Script("/7.torrent",
                {HttpTestServer::Stall(kMinuteStallMs), HttpTestServer::Ok("late body")});
  const std::uint32_t start = platform::TickCount();
  EXPECT_TRUE(fetcher.DownFile(server.Url("/7.torrent"), sandbox.PathOf("7.torrent")));
  const std::uint32_t elapsed = platform::TickCount() - start;
  EXPECT_EQ(fetcher.ErrorInfo(), "");
  EXPECT_EQ(sandbox.ReadFile("7.torrent"), "late body");
  EXPECT_EQ(server.RequestCount("/7.torrent"), 2);
  EXPECT_GE(elapsed, 2900u);           // the first attempt waited for its 3 s receive limit
  EXPECT_LT(elapsed, kMinuteStallMs);  // and not for the stall to end

  // A single attempt on a stall leaves the request object's time-out text.
  server.Script("/8.torrent", {HttpTestServer::Stall(kMinuteStallMs)});
  fetcher.AgainTime("1");
  EXPECT_EQ(fetcher.GetHttpInfo(server.Url("/8.torrent")), "");
  EXPECT_EQ(fetcher.ErrorInfo(), "The operation timed out");
}

TEST_F(AsyncHttpTest, TransportFailureLeavesTheDescription) {
  std::string closed_url;
  {
    HttpTestServer gone;
    closed_url = gone.Url("/1.torrent");
  }
  fetcher.AgainTime("1");
  EXPECT_FALSE(fetcher.DownFile(closed_url, sandbox.PathOf("1.torrent")));
  EXPECT_EQ(fetcher.ErrorInfo(), "A connection with the server could not be established");
  EXPECT_FALSE(platform::PathExists(sandbox.PathOf("1.torrent")));
}

// The bodies of the cancelling tests are held after a few pieces: only the cancel can end
// the call. Their timers act once the server has the request, however slowly it came.
TEST_F(AsyncHttpTest, CloseLnkFromATimerCancelsAfterOneAttempt) {
  server.Script("/big.torrent", {HttpTestServer::Held(Bytes(64 * 1024), 1024)});
  server.LetGo(4);
  platform::Timer canceller(10, [&] {
    if (server.RequestCount("/big.torrent") == 0) return;
    canceller.SetEnabled(false);
    fetcher.CloseLnk();
  });
  EXPECT_FALSE(fetcher.DownFile(server.Url("/big.torrent"), sandbox.PathOf("big.torrent")));
  canceller.SetEnabled(false);
  EXPECT_EQ(fetcher.ErrorInfo(), "Cancel");
  EXPECT_EQ(server.RequestCount("/big.torrent"), 1);
  EXPECT_FALSE(platform::PathExists(sandbox.PathOf("big.torrent")));

  // On an idle fetcher CloseLnk changes nothing, and the next call runs normally.
  fetcher.CloseLnk();
  EXPECT_EQ(fetcher.ErrorInfo(), "Cancel");
  server.Script("/small.torrent", {HttpTestServer::Ok("small")});
  EXPECT_TRUE(fetcher.DownFile(server.Url("/small.torrent"), sandbox.PathOf("small.torrent")));
  EXPECT_EQ(fetcher.ErrorInfo(), "");
}

TEST_F(AsyncHttpTest, BusyFetcherRefusesASecondCallWithoutARequest) {
  server.Script("/slow.torrent", {HttpTestServer::Slow(Bytes(8 * 1024), 1024, 20)});
  server.Script("/other.torrent", {HttpTestServer::Ok("other")});
  std::optional<bool> nested;
  std::string info_after_nested = "unset";
  fetcher.Progress = [&](float&, std::int32_t&, std::int32_t&) {
    if (nested) return;
    nested = fetcher.DownFile(server.Url("/other.torrent"), sandbox.PathOf("other.torrent"));
    info_after_nested = fetcher.ErrorInfo();
    EXPECT_EQ(fetcher.GetHttpInfo(server.Url("/other.torrent")), "");
  };
  EXPECT_TRUE(fetcher.DownFile(server.Url("/slow.torrent"), sandbox.PathOf("slow.torrent")));
  ASSERT_TRUE(nested.has_value());
  EXPECT_FALSE(*nested);
  EXPECT_EQ(info_after_nested, "");  // the running attempt's text, untouched
  EXPECT_EQ(server.RequestCount("/other.torrent"), 0);
  EXPECT_FALSE(platform::PathExists(sandbox.PathOf("other.torrent")));
  EXPECT_EQ(sandbox.ReadFile("slow.torrent"), Bytes(8 * 1024));
}

// A handler that runs in the pause between two attempts must not take over the call: its
// own fetch would otherwise run inside, and the outer call's next body would land in the
// nested call's file.
TEST_F(AsyncHttpTest, SecondCallBetweenAttemptsIsRefused) {
  server.Script("/5.torrent", {HttpTestServer::Ok("five")});
  server.Script("/6.torrent", {HttpTestServer::Ok("six")});
  const std::string unwritable = sandbox.PathOf("no such folder\\5.torrent");
  std::optional<bool> nested;
  bool posted = false;
  // The final Progress event comes from the handler that ends the first attempt (whose
  // file then cannot be written); what it posts runs in the pause before the second.
  fetcher.Progress = [&](float& percent, std::int32_t&, std::int32_t&) {
    if (percent != 100.0f || posted) return;
    posted = true;
    platform::EventLoop::Current().Post(
        [&] { nested = fetcher.DownFile(server.Url("/6.torrent"), sandbox.PathOf("6.torrent")); });
  };
  fetcher.AgainTime("2");
  EXPECT_FALSE(fetcher.DownFile(server.Url("/5.torrent"), unwritable));
  ASSERT_TRUE(nested.has_value());
  EXPECT_FALSE(*nested);
  EXPECT_EQ(fetcher.ErrorInfo(), "Write " + unwritable + " Error!");
  EXPECT_EQ(server.RequestCount("/5.torrent"), 2);
  EXPECT_EQ(server.RequestCount("/6.torrent"), 0);
  EXPECT_FALSE(platform::PathExists(sandbox.PathOf("6.torrent")));
}

TEST_F(AsyncHttpTest, LastProgressEventCarries100PercentAndAllBytes) {
  HttpTestServer::Response without_length = HttpTestServer::Held(Bytes(40000), 8000);
  without_length.send_length = false;
  struct Case {
    const char* name;
    HttpTestServer::Response response;
    std::int32_t announced_total;  // what the events carry before the end
  };
  const std::vector<Case> cases = {
      {"with length", HttpTestServer::Held(Bytes(300000), 60000), 300000},
      {"without length", without_length, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    progress.clear();
    HttpTestServer source;  // its own, so that no piece let go for another case is left
    RecordProgress(source);
    source.Script("/p.torrent", {c.response});
    source.LetGo(1);  // the first piece; each event lets the next one go
    ASSERT_TRUE(fetcher.DownFile(source.Url("/p.torrent"), sandbox.PathOf("p.torrent")));
    const auto size = static_cast<std::int32_t>(c.response.body.size());
    ASSERT_GE(progress.size(), 6u);  // at least one event per piece, then the final one
    std::int32_t previous = 0;
    for (std::size_t i = 0; i + 1 < progress.size(); ++i) {
      const ProgressEvent& e = progress[i];
      EXPECT_GT(e.bytes_read, previous);
      previous = e.bytes_read;
      EXPECT_EQ(e.total_bytes, c.announced_total);
      const float expected = c.announced_total > 0
                                 ? static_cast<float>((e.bytes_read * 100LL) / c.announced_total)
                                 : 0.0f;
      EXPECT_EQ(e.percent, expected);
    }
    EXPECT_EQ(previous, size);
    const ProgressEvent& last = progress.back();
    EXPECT_EQ(last.percent, 100.0f);
    EXPECT_EQ(last.bytes_read, size);
    EXPECT_EQ(last.total_bytes, size);
    fetcher.Progress = nullptr;
  }
}

TEST_F(AsyncHttpTest, UnwritableTargetFailsWithAClearText) {
  server.Script("/9.torrent", {HttpTestServer::Ok("nine")});
  const std::string save = sandbox.PathOf("no such folder\\9.torrent");
  EXPECT_FALSE(fetcher.DownFile(server.Url("/9.torrent"), save));
  EXPECT_EQ(fetcher.ErrorInfo(), "Write " + save + " Error!");
  EXPECT_EQ(server.RequestCount("/9.torrent"), 3);
}

TEST_F(AsyncHttpTest, NonAsciiUrlIsSentInCodePage936) {
  // "中文" is D6 D0 CE C4 in code page 936.
  server.Script("/games/%D6%D0%CE%C4.idx", {HttpTestServer::Ok("gbk")});
  EXPECT_TRUE(fetcher.DownFile(server.Url("/games/\xE4\xB8\xAD\xE6\x96\x87.idx"),
                               sandbox.PathOf("cn.idx")));
  EXPECT_EQ(sandbox.ReadFile("cn.idx"), "gbk");
  EXPECT_EQ(server.Targets(), std::vector<std::string>{"/games/%D6%D0%CE%C4.idx"});
}

TEST_F(AsyncHttpTest, ProcessWideFetcherSurvivesBeingDroppedDuringACall) {
  AsyncHttp& first = HttpFetcher();
  EXPECT_EQ(&HttpFetcher(), &first);
  first.AgainTime("1");
  EXPECT_FALSE(first.DownFile(server.Url("/none"), sandbox.PathOf("none")));
  EXPECT_EQ(HttpFetcher().ErrorInfo(), "Error Code:404");

  // Shutdown from a handler that runs while the fetcher waits: the call ends at once and
  // the object goes afterwards.
  server.Script("/long.torrent", {HttpTestServer::Held(Bytes(16 * 1024), 1024)});
  server.LetGo(2);
  platform::Timer shutdown(10, [&] {
    if (server.RequestCount("/long.torrent") == 0) return;
    shutdown.SetEnabled(false);
    DropHttpFetcher();
  });
  EXPECT_FALSE(HttpFetcher().DownFile(server.Url("/long.torrent"), sandbox.PathOf("long")));
  shutdown.SetEnabled(false);
  EXPECT_EQ(HttpFetcher().ErrorInfo(), "");  // a fresh object
  DropHttpFetcher();
}

}  // namespace
}  // namespace ferrow::client
