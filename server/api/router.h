// Which API operation an HTTP request names: a pure function of its method and target, so
// that it can be tested and fuzzed without a server. The path is matched segment by
// segment against the route table; "{}" segments are captured as they are (the handler
// checks them). A path no route has is 404; a known path with another method is 405.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace ferrow::server {

enum class ApiAction {
  kStatus,
  kPcs,
  kSavePc,
  kStopTask,
  kGames,
  kVersions,
  kPublish,
  kDeleteGame,
  kRollouts,
  kStartRollout,
  kPauseRollout,
  kResumeRollout,
  kCancelRollout,
  kRetryRollout,
  kEvents,
  kSettings,
  kSaveSettings,
  kJob,
  kStream,
};

struct RouteMatch {
  int status = 200;  // 200: matched; 404, 405, or 400 for a malformed query
  ApiAction action = ApiAction::kStatus;
  std::vector<std::string> captures;         // the "{}" segments, in order (undecoded)
  std::map<std::string, std::string> query;  // decoded query parameters (last one wins)
  std::string allow;                         // 405: the methods the path takes ("GET, PUT")
};

RouteMatch MatchRoute(std::string_view method, std::string_view target);

// Decodes %XX escapes and "+" (a blank, in a query); none when an escape is malformed.
bool PercentDecode(std::string_view text, bool plus_is_blank, std::string& out);

}  // namespace ferrow::server
