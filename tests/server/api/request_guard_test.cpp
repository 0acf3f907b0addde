/*
 * CheckRequest gets a request's method, Host, Origin and Content-Type and returns either nothing
 * or a refusal carrying an HTTP status. The table shows reads pass whatever their Origin, as long
 * as Host is a loopback name or empty; writes also need a JSON content type and an Origin that is
 * absent or exactly http on that same host.
 */
#include "server/api/request_guard.h"

#include <gtest/gtest.h>

namespace ferrow::server {
namespace {

TEST(CheckRequest, RefusesWhatABrowserPageCouldSendBehindTheOperatorsBack) {
  struct Case {
    const char* method;
    const char* host;
    const char* origin;
    const char* type;
    int status;  // 0: taken
  };
  const Case cases[] = {
      {"GET", "127.0.0.1:11480", "", "", 0},
      {"GET", "localhost:11480", "http://evil.example", "", 0},
      {"GET", "", "", "", 0},
      {"GET", "[::1]:11480", "", "", 0},
      {"GET", "evil.example:11480", "", "", 403},
      {"POST", "127.0.0.1:11480", "", "application/json", 0},
      {"PUT", "127.0.0.1:11480", "", "Application/JSON; charset=utf-8", 0},
      {"POST", "127.0.0.1:11480", "http://127.0.0.1:11480", "application/json", 0},
      {"POST", "127.0.0.1:11480", "", "text/plain", 415},
      {"POST", "127.0.0.1:11480", "", "", 415},
      {"POST", "127.0.0.1:11480", "", "application/jsonx", 415},
      {"POST", "127.0.0.1:11480", "http://evil.example", "application/json", 403},
      {"POST", "127.0.0.1:11480", "null", "application/json", 403},
      {"POST", "127.0.0.1:11480", "https://127.0.0.1:11480", "application/json", 403},
      {"POST", "rebound.example:11480", "http://rebound.example:11480", "application/json", 403},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " host=" + c.host + " origin=" + c.origin +
                 " type=" + c.type);
    const auto refusal = CheckRequest(c.method, c.host, c.origin, c.type);
    // A missing refusal counts as status 0, so one comparison covers both taken and refused cases.
    EXPECT_EQ(refusal ? refusal->status : 0, c.status);
  }
}

}  // namespace
}  // namespace ferrow::server
