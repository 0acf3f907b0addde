// The API's request reading: any method, target and body is matched to a route and read
// into the server's types, or refused with an ApiError of a 4xx status; nothing else may
// escape, and every answer the reading makes can be written as JSON. Also: a settings body
// never brings the channel key into the shown settings.
// Input: method, target, body (parts, see fuzz_support.h).
#include <cstddef>
#include <cstdint>
#include <string>

#include "server/api/json_out.h"
#include "server/api/requests.h"
#include "server/api/router.h"
#include "tests/fuzz/fuzz_support.h"

using namespace ferrow;
using namespace ferrow::server;

namespace {

void Read(const RouteMatch& route, const nlohmann::json& body) {
  switch (route.action) {
    case ApiAction::kSavePc:
      ParseIpv4(route.captures.at(0));
      ParsePcUpdate(body);
      break;
    case ApiAction::kStopTask:
      ParseIpv4(route.captures.at(0));
      ParseStopTask(body);
      break;
    case ApiAction::kVersions:
    case ApiAction::kDeleteGame:
      ParseGameId(route.captures.at(0));
      break;
    case ApiAction::kPublish: {
      ParseGameId(route.captures.at(0));
      const PublishRequest request = ParsePublish(body);
      FUZZ_EXPECT(!request.folder.empty() && request.folder[0] == '/', "a relative folder");
      break;
    }
    case ApiAction::kStartRollout: {
      const RolloutRequest request = ParseRollout(body);
      FUZZ_EXPECT(request.game > 0 && request.version >= 0, "a bad game or version read");
      DumpJson(ToJson(request.target));
      break;
    }
    case ApiAction::kPauseRollout:
    case ApiAction::kResumeRollout:
    case ApiAction::kCancelRollout:
    case ApiAction::kRetryRollout:
    case ApiAction::kJob:
      FUZZ_EXPECT(ParseId(route.captures.at(0)) > 0, "an id below 1");
      break;
    case ApiAction::kEvents:
      ParseEventQuery(route.query);
      break;
    case ApiAction::kSaveSettings: {
      Settings settings;
      settings.channel_key = "fuzz-secret-key";
      const Settings changed = ApplySettings(settings, body);
      const std::string shown = DumpJson(ToJson(changed));
      FUZZ_EXPECT(changed.channel_key.empty() ||
                      shown.find("\"" + changed.channel_key + "\"") == std::string::npos,
                  "the channel key shown");
      break;
    }
    default:
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parts = fuzz::Parts(data, size, 3);
  const RouteMatch route = MatchRoute(parts[0], parts[1]);
  FUZZ_EXPECT(
      route.status == 200 || route.status == 400 || route.status == 404 || route.status == 405,
      "an unexpected route status");
  if (route.status != 200) return 0;
  try {
    const nlohmann::json body = ParseBody(parts[2]);
    Read(route, body);
  } catch (const ApiError& e) {
    FUZZ_EXPECT(e.status() >= 400 && e.status() < 500, "an error that is not 4xx");
    DumpJson(nlohmann::json{{"error", e.what()}});
  }
  return 0;
}
