/*
 * Maps an HTTP method and request target to an ApiAction, with its captured path segments and
 * decoded query parameters, or else to a 400, 404 or 405 status. MatchRoute decodes the query with
 * PercentDecode first, so a malformed escape answers 400 even on an unknown path. It then cuts the
 * path with Segments and tries each kRoutes entry in table order through PathMatches, collecting
 * the methods of path-only matches.
 */
#include "server/api/router.h"

#include <array>

namespace ferrow::server {
namespace {

struct RouteEntry {
  std::string_view method;
  std::string_view path;
  ApiAction action;
};

// Entries that share a path must stay in the order their methods should appear in a 405's allow
// text; for DELETE /api/settings it reads "GET, PUT".
constexpr std::array kRoutes{
    RouteEntry{"GET", "/api/status", ApiAction::kStatus},
    RouteEntry{"GET", "/api/pcs", ApiAction::kPcs},
    RouteEntry{"POST", "/api/pcs/{}", ApiAction::kSavePc},
    RouteEntry{"POST", "/api/pcs/{}/stoptask", ApiAction::kStopTask},
    RouteEntry{"GET", "/api/games", ApiAction::kGames},
    RouteEntry{"GET", "/api/games/{}/versions", ApiAction::kVersions},
    RouteEntry{"POST", "/api/games/{}/publish", ApiAction::kPublish},
    RouteEntry{"POST", "/api/games/{}/delete", ApiAction::kDeleteGame},
    RouteEntry{"GET", "/api/rollouts", ApiAction::kRollouts},
    RouteEntry{"POST", "/api/rollouts", ApiAction::kStartRollout},
    RouteEntry{"POST", "/api/rollouts/{}/pause", ApiAction::kPauseRollout},
    RouteEntry{"POST", "/api/rollouts/{}/resume", ApiAction::kResumeRollout},
    RouteEntry{"POST", "/api/rollouts/{}/cancel", ApiAction::kCancelRollout},
    RouteEntry{"POST", "/api/rollouts/{}/retry", ApiAction::kRetryRollout},
    RouteEntry{"GET", "/api/events", ApiAction::kEvents},
    RouteEntry{"GET", "/api/settings", ApiAction::kSettings},
    RouteEntry{"PUT", "/api/settings", ApiAction::kSaveSettings},
    RouteEntry{"GET", "/api/jobs/{}", ApiAction::kJob},
    RouteEntry{"GET", "/api/stream", ApiAction::kStream},
};

// Cuts at each '/' after the first character and keeps empty segments: "/" gives one empty
// segment, and "/api/pcs/" gives "api", "pcs", "", so a trailing slash matches no route.
std::vector<std::string_view> Segments(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t start = 1;  // past the leading "/"
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    out.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// True when the path matches the pattern; the "{}" segments go to captures.
bool PathMatches(const std::vector<std::string_view>& path, std::string_view pattern,
                 std::vector<std::string>& captures) {
  const auto want = Segments(pattern);
  if (want.size() != path.size()) return false;
  std::vector<std::string> found;
  for (std::size_t i = 0; i < want.size(); ++i) {
    if (want[i] == "{}") {
      // An empty segment never fills a "{}", so "/api/jobs/" is not a job request.
      if (path[i].empty()) return false;
      found.emplace_back(path[i]);
    } else if (want[i] != path[i]) {
      return false;
    }
  }
  // Captures are written only on a full match, so a failed attempt leaves the caller's vector as
  // it was.
  captures = std::move(found);
  return true;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool PercentDecode(std::string_view text, bool plus_is_blank, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%') {
      // An escape needs two characters after the '%': for "%4" or a trailing "%" this returns
      // false, and out keeps what was decoded before it.
      if (i + 2 >= text.size()) return false;
      const int hi = HexValue(text[i + 1]), lo = HexValue(text[i + 2]);
      if (hi < 0 || lo < 0) return false;
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else if (text[i] == '+' && plus_is_blank) {
      out.push_back(' ');
    } else {
      out.push_back(text[i]);
    }
  }
  return true;
}

RouteMatch MatchRoute(std::string_view method, std::string_view target) {
  RouteMatch match;
  const std::size_t question = target.find('?');
  const std::string_view path = target.substr(0, question);
  // An empty path, or one not starting with '/' (such as "*" or an absolute-form target), is a 404
  // before the query is read.
  if (path.empty() || path.front() != '/') {
    match.status = 404;
    return match;
  }
  if (question != std::string_view::npos) {
    std::string_view rest = target.substr(question + 1);
    while (!rest.empty()) {
      const std::size_t amp = rest.find('&');
      const std::string_view pair = rest.substr(0, amp);
      rest = amp == std::string_view::npos ? std::string_view{} : rest.substr(amp + 1);
      // Empty pairs, as in "a=1&&b=2" or after a trailing '&', are skipped; a pair without '='
      // gives its key an empty value.
      if (pair.empty()) continue;
      const std::size_t eq = pair.find('=');
      std::string key, value;
      if (!PercentDecode(pair.substr(0, eq), true, key) ||
          !PercentDecode(eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1),
                         true, value)) {
        match.status = 400;
        return match;
      }
      match.query[key] = value;
    }
  }
  const auto segments = Segments(path);
  bool path_known = false;
  for (const RouteEntry& route : kRoutes) {
    std::vector<std::string> captures;
    if (!PathMatches(segments, route.path, captures)) continue;
    // The first route with the same path and method wins; the compare is case-sensitive, so "get"
    // on a known path only collects a 405.
    if (route.method == method) {
      match.action = route.action;
      match.captures = std::move(captures);
      // Drops the methods of earlier same-path entries: POST /api/rollouts first collects "GET"
      // from the GET entry and then matches.
      match.allow.clear();
      return match;
    }
    path_known = true;
    if (!match.allow.empty()) match.allow += ", ";
    match.allow += route.method;
  }
  match.status = path_known ? 405 : 404;
  return match;
}

}  // namespace ferrow::server
