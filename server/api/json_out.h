// The server's state as the API shows it. Addresses are dotted IPv4 text, times seconds
// since 1970 UTC. The settings never show the channel key, only whether one is set.
#pragma once

#include <nlohmann/json.hpp>

#include "server/catalog/catalog.h"
#include "server/fleet/fleet.h"
#include "server/seed/seeder.h"
#include "server/store/settings.h"

namespace ferrow::server {

nlohmann::json ToJson(const GameInfo& game);
nlohmann::json ToJson(const VersionInfo& version);
nlohmann::json ToJson(const PcInfo& pc);
nlohmann::json ToJson(const PcGame& cell);
nlohmann::json ToJson(const RolloutTarget& target);
nlohmann::json ToJson(const RolloutInfo& rollout);
nlohmann::json ToJson(const EventInfo& event);
nlohmann::json ToJson(const SeederStats& stats);
nlohmann::json ToJson(const Settings& settings);

template <typename T>
nlohmann::json ToJsonList(const std::vector<T>& items) {
  nlohmann::json list = nlohmann::json::array();
  for (const T& item : items) list.push_back(ToJson(item));
  return list;
}

}  // namespace ferrow::server

namespace ferrow::server {
// JSON text for the wire; bytes that are not UTF-8 (a folder name, an echoed parameter)
// become U+FFFD instead of failing.
std::string DumpJson(const nlohmann::json& value);
}  // namespace ferrow::server
