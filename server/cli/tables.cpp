/*
 * Renders the API's JSON answers as aligned plain-text tables for the commands. Each *Table
 * function turns one answer into rows of strings, with Field and Str showing missing keys and
 * nulls as "-", and FormatTable pads every column to its widest cell. StatusTable builds a grid of
 * PCs by games from the flat "cells" list, then appends one line per publish job and a seeder
 * line.
 */
#include "server/cli/tables.h"

#include <algorithm>
#include <ctime>
#include <map>
#include <sstream>

namespace ferrow::server {

using nlohmann::json;

namespace {

// The width of a cell as a terminal shows it: UTF-8 continuation bytes take no column.
std::size_t Columns(const std::string& text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    // Counts the bytes that are not of the form 10xxxxxx: "é" is two bytes but one column. A wide
    // character still counts as one.
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

std::string Str(const json& value) {
  if (value.is_null()) return "-";
  if (value.is_string()) return value.get<std::string>();
  if (value.is_boolean()) return value.get<bool>() ? "yes" : "no";
  // A float gets one decimal, so 2.345 shows as "2.3". Integers, objects and arrays fall through
  // to dump.
  if (value.is_number_float()) {
    std::ostringstream out;
    out.precision(1);
    out << std::fixed << value.get<double>();
    return out.str();
  }
  return value.dump();
}

std::string Field(const json& object, const char* key) {
  // find on a value that is not an object returns end(), so such a value also gives "-".
  const auto it = object.find(key);
  return it == object.end() ? "-" : Str(*it);
}

// 1536 gives "1.5 KiB", and 500 gives "500 B" with no decimals. Division stops at TiB, so larger
// sizes show as more than 1024 TiB.
std::string Bytes(const json& value) {
  if (!value.is_number()) return "-";
  double size = value.get<double>();
  const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  int unit = 0;
  while (size >= 1024 && unit < 4) size /= 1024, ++unit;
  std::ostringstream out;
  out.precision(unit == 0 ? 0 : 1);
  out << std::fixed << size << " " << units[unit];
  return out.str();
}

std::string Target(const json& target) {
  // "group" is tested first, then a comma-joined "pcs" list. Anything else, {"all": true}
  // included, shows as "all".
  if (target.contains("group")) return "group " + Str(target["group"]);
  if (target.contains("pcs")) {
    std::string pcs;
    for (const json& pc : target["pcs"]) pcs += (pcs.empty() ? "" : ",") + Str(pc);
    return pcs;
  }
  return "all";
}

std::string Version(const json& number) {
  // Zero, negatives and non-numbers all show as "-".
  return number.is_number() && number.get<int>() > 0 ? "v" + Str(number) : "-";
}

std::string Cell(const json& cell) {
  const std::string phase = Field(cell, "phase");
  const std::string observed = Version(cell.value("observed", json(0)));
  const std::string wanted = Version(cell.value("wanted", json(0)));
  // observed 3, wanted 4, phase "downloading" and percent 40 give "v3>v4 downloading 40%". When
  // both versions match, or nothing is wanted, the version shows once.
  std::string text = observed == wanted || wanted == "-" ? observed : observed + ">" + wanted;
  if (phase == "not wanted" && observed == "-") return "-";
  text += " " + phase;
  const int percent = cell.value("percent", 0);
  // The percent always shows during these three phases, even at 0 or 100, and in other phases only
  // strictly between them.
  if (phase == "downloading" || phase == "verifying" || phase == "fetching" ||
      (percent > 0 && percent < 100)) {
    text += " " + std::to_string(percent) + "%";
  }
  return text;
}

}  // namespace

// Rows may differ in length; widths covers the longest. Columns are separated by at least two
// spaces, and the last cell of each row is not padded.
std::string FormatTable(const std::vector<std::vector<std::string>>& rows) {
  std::vector<std::size_t> widths;
  for (const auto& row : rows) {
    if (widths.size() < row.size()) widths.resize(row.size());
    for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], Columns(row[i]));
  }
  std::string out;
  for (const auto& row : rows) {
    std::string line;
    for (std::size_t i = 0; i < row.size(); ++i) {
      line += row[i];
      // widths[i] was taken over these same cells, so it is never below Columns(row[i]) and the
      // subtraction cannot wrap.
      if (i + 1 < row.size()) line += std::string(widths[i] - Columns(row[i]) + 2, ' ');
    }
    out += line + "\n";
  }
  return out;
}

std::string LocalTime(std::int64_t seconds) {
  // Zero means no time was set. localtime_r is the POSIX form that fills the caller's tm.
  if (seconds == 0) return "-";
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm local{};
  localtime_r(&t, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
  return text;
}

std::string StatusTable(const json& status) {
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> heading{"PC", "NAME", "GROUP", "ONLINE"};
  std::vector<int> games;
  // The order of "games" sets the column order, and each heading reads "id name (vN)".
  for (const json& game : status.value("games", json::array())) {
    games.push_back(game.value("id", 0));
    heading.push_back(Field(game, "id") + " " + Field(game, "name") + " (" +
                      Version(game.value("latest", json(nullptr))) + ")");
  }
  rows.push_back(heading);
  // Cells are keyed by PC address, then by game id. A cell whose PC or game is not listed never
  // shows.
  std::map<std::string, std::map<int, std::string>> cells;
  for (const json& cell : status.value("cells", json::array())) {
    cells[Field(cell, "pc")][cell.value("game", 0)] = Cell(cell);
  }
  for (const json& pc : status.value("pcs", json::array())) {
    const std::string address = Field(pc, "address");
    std::vector<std::string> row{address, Field(pc, "name"), Field(pc, "group"),
                                 Field(pc, "online")};
    for (int game : games) {
      // operator[] adds an empty map for a PC that has no cells, so find still works and the PC's
      // row shows "-" for every game.
      const auto& mine = cells[address];
      const auto it = mine.find(game);
      row.push_back(it == mine.end() ? "-" : it->second);
    }
    rows.push_back(row);
  }
  std::string out = FormatTable(rows);
  for (const json& job : status.value("jobs", json::array())) {
    out += "publishing game " + Field(job, "game") + ": " +
           Bytes(job.value("bytes_done", json(nullptr))) + " of " +
           Bytes(job.value("bytes_total", json(nullptr))) + "\n";
  }
  // The seeder line appears only when the answer carries "seeder".
  if (status.contains("seeder")) {
    const json& seeder = status["seeder"];
    out += "seeder: " + Field(seeder, "peers") + " peers, " +
           Bytes(seeder.value("upload_rate", json(nullptr))) + "/s, " +
           Bytes(seeder.value("uploaded", json(nullptr))) + " sent\n";
  }
  return out;
}

std::string PcsTable(const json& pcs) {
  std::vector<std::vector<std::string>> rows{
      {"PC", "NAME", "GROUP", "ONLINE", "LAST SEEN", "FREE GB", "USED GB", "GAME NOW"}};
  for (const json& pc : pcs) {
    rows.push_back({Field(pc, "address"), Field(pc, "name"), Field(pc, "group"),
                    Field(pc, "online"), LocalTime(pc.value("last_seen", std::int64_t{0})),
                    Field(pc, "free_gb"), Field(pc, "used_gb"),
                    pc.value("current_game", 0) ? Field(pc, "current_game") : "-"});
  }
  return FormatTable(rows);
}

std::string RolloutsTable(const json& rollouts) {
  std::vector<std::vector<std::string>> rows{{"ID", "GAME", "VERSION", "TARGET", "STATE", "DONE",
                                              "DOWNLOADING", "WAITING", "FAILED", "FROM", "UNTIL"}};
  for (const json& r : rollouts) {
    rows.push_back({Field(r, "id"), Field(r, "game"), Version(r.value("version", json(0))),
                    Target(r.value("target", json::object())), Field(r, "state"), Field(r, "done"),
                    Field(r, "downloading"), Field(r, "waiting"), Field(r, "failed"),
                    LocalTime(r.value("from", std::int64_t{0})),
                    LocalTime(r.value("until", std::int64_t{0}))});
  }
  return FormatTable(rows);
}

std::string EventsTable(const json& events) {
  std::vector<std::vector<std::string>> rows{{"ID", "TIME", "KIND", "PC", "GAME", "WHO", "TEXT"}};
  for (const json& e : events) {
    rows.push_back({Field(e, "id"), LocalTime(e.value("time", std::int64_t{0})), Field(e, "kind"),
                    Field(e, "pc"), e.value("game", 0) ? Field(e, "game") : "-",
                    e.value("who", "").empty() ? "-" : Field(e, "who"), Field(e, "text")});
  }
  return FormatTable(rows);
}

std::string GamesTable(const json& games) {
  std::vector<std::vector<std::string>> rows{
      {"ID", "NAME", "CATEGORY", "PATH", "VERSIONS", "LATEST"}};
  for (const json& g : games) {
    rows.push_back({Field(g, "id"), Field(g, "name"), Field(g, "category"), Field(g, "path"),
                    Field(g, "versions"), Version(g.value("latest", json(nullptr)))});
  }
  return FormatTable(rows);
}

std::string VersionsTable(const json& versions) {
  std::vector<std::vector<std::string>> rows{
      {"VERSION", "PUBLISHED", "FILES", "SIZE", "INFO HASH"}};
  for (const json& v : versions) {
    rows.push_back({Version(v.value("number", json(0))),
                    LocalTime(v.value("published_at", std::int64_t{0})), Field(v, "files"),
                    Bytes(v.value("size", json(nullptr))), Field(v, "info_hash")});
  }
  return FormatTable(rows);
}

std::string SettingsLines(const json& settings) {
  std::string out;
  for (const auto& [key, value] : settings.items()) {
    // Objects are flattened one level into key.sub=value lines, and deeper values print as JSON
    // through Str. Arrays are comma-joined. Booleans print as true and false, not Str's yes and
    // no.
    if (value.is_object()) {
      for (const auto& [sub, inner] : value.items())
        out += key + "." + sub + "=" + Str(inner) + "\n";
    } else if (value.is_array()) {
      std::string list;
      for (const json& item : value) list += (list.empty() ? "" : ",") + Str(item);
      out += key + "=" + list + "\n";
    } else if (value.is_boolean()) {
      out += key + "=" + (value.get<bool>() ? "true" : "false") + "\n";
    } else {
      out += key + "=" + Str(value) + "\n";
    }
  }
  return out;
}

}  // namespace ferrow::server
