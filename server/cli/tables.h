// What the command line prints for people: aligned tables of the API's JSON answers.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace ferrow::server {

// Rows of cells (the first row is the heading) in columns as wide as their widest cell.
std::string FormatTable(const std::vector<std::vector<std::string>>& rows);
// Seconds since 1970 UTC as local "YYYY-MM-DD HH:MM" ("-" for 0).
std::string LocalTime(std::int64_t seconds);

// GET /api/status: PCs down, games across: each cell the version(s), phase and percent.
std::string StatusTable(const nlohmann::json& status);
std::string PcsTable(const nlohmann::json& pcs);
std::string RolloutsTable(const nlohmann::json& rollouts);
std::string EventsTable(const nlohmann::json& events);
std::string GamesTable(const nlohmann::json& games);
std::string VersionsTable(const nlohmann::json& versions);
// GET /api/settings as KEY=VALUE lines, in the form "settings set" takes.
std::string SettingsLines(const nlohmann::json& settings);

}  // namespace ferrow::server
