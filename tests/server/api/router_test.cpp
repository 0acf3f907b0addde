/*
 * MatchRoute turns a method and request target into the operation to run and the path segments it
 * captured, or into a status saying why none applies: 404 for an unknown path, 405 for a known
 * path with the wrong method, along with the Allow list, and 400 for a query that does not decode.
 * The query string is split off and percent-decoded into a map.
 */
#include "server/api/router.h"

#include <gtest/gtest.h>

namespace ferrow::server {
namespace {

struct RouteCase {
  const char* method;
  const char* target;
  int status;
  ApiAction action;
  std::vector<std::string> captures;
};

TEST(MatchRoute, NamesTheOperationOrTheReasonThereIsNone) {
  // Paths must match exactly: a trailing slash, an empty segment or a missing leading slash are
  // all 404, and a malformed %zz escape fails the whole request with 400.
  const RouteCase cases[] = {
      {"GET", "/api/status", 200, ApiAction::kStatus, {}},
      {"GET", "/api/games/7/versions", 200, ApiAction::kVersions, {"7"}},
      {"POST", "/api/games/7/publish", 200, ApiAction::kPublish, {"7"}},
      {"POST", "/api/pcs/10.0.0.5", 200, ApiAction::kSavePc, {"10.0.0.5"}},
      {"POST", "/api/pcs/10.0.0.5/stoptask", 200, ApiAction::kStopTask, {"10.0.0.5"}},
      {"POST", "/api/rollouts/3/retry", 200, ApiAction::kRetryRollout, {"3"}},
      {"PUT", "/api/settings", 200, ApiAction::kSaveSettings, {}},
      {"GET", "/api/events?pc=10.0.0.5&kind=task%20over", 200, ApiAction::kEvents, {}},
      {"GET", "/api/nothing", 404, ApiAction::kStatus, {}},
      {"GET", "/api/games/7", 404, ApiAction::kStatus, {}},
      {"GET", "/api/games//versions", 404, ApiAction::kStatus, {}},
      {"GET", "/api/status/", 404, ApiAction::kStatus, {}},
      {"GET", "", 404, ApiAction::kStatus, {}},
      {"GET", "api/status", 404, ApiAction::kStatus, {}},
      {"DELETE", "/api/settings", 405, ApiAction::kStatus, {}},
      {"GET", "/api/games/7/publish", 405, ApiAction::kStatus, {}},
      {"GET", "/api/events?pc=%zz", 400, ApiAction::kStatus, {}},
  };
  for (const RouteCase& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    const RouteMatch match = MatchRoute(c.method, c.target);
    EXPECT_EQ(match.status, c.status);
    // On other statuses the action holds only a filler value, so it and the captures are compared
    // only for matches.
    if (c.status == 200) {
      EXPECT_EQ(match.action, c.action);
      EXPECT_EQ(match.captures, c.captures);
    }
  }
}

TEST(MatchRoute, TellsWhichMethodsAKnownPathTakes) {
  EXPECT_EQ(MatchRoute("DELETE", "/api/settings").allow, "GET, PUT");
  EXPECT_EQ(MatchRoute("PATCH", "/api/rollouts").allow, "GET, POST");
}

TEST(MatchRoute, DecodesTheQuery) {
  // kind appears twice and the second value wins, with "+" decoded as a space, giving "x y"; the
  // empty pairs from "&&" are skipped without error.
  const RouteMatch match = MatchRoute("GET", "/api/events?kind=task%20over&game=3&kind=x+y&&");
  EXPECT_EQ(match.query.at("kind"), "x y");
  EXPECT_EQ(match.query.at("game"), "3");
}

}  // namespace
}  // namespace ferrow::server
