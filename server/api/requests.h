// The API's request bodies and parameters, read into the server's own types. Pure: no
// database, no network, so that the fuzz harness can drive it. Anything that does not read
// raises ApiError with the HTTP status to answer (400 for a malformed request).
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "server/fleet/fleet.h"
#include "server/store/settings.h"

namespace ferrow::server {

class ApiError : public std::runtime_error {
 public:
  ApiError(int status, const std::string& message) : std::runtime_error(message), status_(status) {}
  int status() const { return status_; }

 private:
  int status_;
};

// A JSON object; an empty body reads as {}. Anything else: 400.
nlohmann::json ParseBody(std::string_view body);

// A path segment or parameter: a game id (1..2^31-1), a rollout or job id (positive), an
// IPv4 address (dotted, host byte order).
int ParseGameId(std::string_view text);
std::int64_t ParseId(std::string_view text);
std::uint32_t ParseIpv4(std::string_view text);
std::string FormatIpv4(std::uint32_t address);

struct PublishRequest {
  std::string folder;  // absolute
  std::optional<std::string> name, category, path;
};
PublishRequest ParsePublish(const nlohmann::json& body);

// {game, version (number, or "latest"/0), target: {all: true} | {group: G} | {pcs: [ip...]},
//  from, until (seconds since 1970 UTC; absent or 0: now / no end)}
RolloutRequest ParseRollout(const nlohmann::json& body);

struct PcUpdate {
  std::optional<std::string> name, group;
};
PcUpdate ParsePcUpdate(const nlohmann::json& body);

// {game}
int ParseStopTask(const nlohmann::json& body);

// The settings with the body's keys applied. Each key takes its JSON type or a string that
// reads as it ("3", "true", "10.0.0.0/24,10.0.1.0/24" for subnets); "day"/"night" take
// objects, or the keys may be dotted ("day.max_speed"). Unknown keys: 400. Ranges are
// SaveSettings' to check.
Settings ApplySettings(Settings settings, const nlohmann::json& body);

// ?pc=&game=&kind=&after=&limit=
EventFilter ParseEventQuery(const std::map<std::string, std::string>& query);

}  // namespace ferrow::server
