// The texts a PC writes (client/tasks/status_reports.cpp, client/link/command_channel.cpp,
// client/tasks/task_start.cpp, task_completion.cpp, error_watchdog.cpp). This file depends on
// the standard library alone, so that the fuzz build compiles it without the server.
#include "server/link/reports.h"

#include <charconv>
#include <limits>
#include <string>

namespace ferrow::server {
namespace {

using Kind = Report::Kind;

constexpr std::string_view kLineBreak = "\r\n";

// Splits at every `separator`: n separators give n + 1 pieces.
std::vector<std::string_view> Split(std::string_view text, std::string_view separator) {
  std::vector<std::string_view> pieces;
  for (;;) {
    const std::size_t at = text.find(separator);
    if (at == std::string_view::npos) break;
    pieces.push_back(text.substr(0, at));
    text.remove_prefix(at + separator.size());
  }
  pieces.push_back(text);
  return pieces;
}

// A whole non-negative decimal number that fits an int (the client writes std::to_string).
bool ReadCount(std::string_view text, int& value) {
  if (text.empty() || text.size() > 10) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

// A game id: a positive whole number.
bool ReadGame(std::string_view text, int& game) {
  return ReadCount(text, game) && game > 0;
}

bool ReadInRange(std::string_view text, int low, int high, int& value) {
  return ReadCount(text, value) && value >= low && value <= high;
}

// A decimal as the PC's locale writes it: an optional minus, digits, and an optional
// fraction after "," or ".".
bool ReadDecimal(std::string_view text, double& value) {
  std::string normal(text);
  std::size_t at = 0;
  if (at < normal.size() && normal[at] == '-') ++at;
  const std::size_t digits_from = at;
  while (at < normal.size() && normal[at] >= '0' && normal[at] <= '9') ++at;
  if (at == digits_from || at - digits_from > 30) return false;
  if (at < normal.size()) {
    if (normal[at] != ',' && normal[at] != '.') return false;
    normal[at] = '.';
    const std::size_t fraction_from = ++at;
    while (at < normal.size() && normal[at] >= '0' && normal[at] <= '9') ++at;
    if (at == fraction_from || at != normal.size() || at - fraction_from > 30) return false;
  }
  const auto [end, error] = std::from_chars(normal.data(), normal.data() + normal.size(), value);
  return error == std::errc() && end == normal.data() + normal.size();
}

// An empty field, or a decimal.
bool ReadOptionalDecimal(std::string_view text, std::optional<double>& value) {
  if (text.empty()) {
    value.reset();
    return true;
  }
  double number = 0;
  if (!ReadDecimal(text, number)) return false;
  value = number;
  return true;
}

// A free text field (a drive set, a letter, a correlation part): anything on one line.
bool ReadText(std::string_view text, std::string& value) {
  if (text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) return false;
  value = std::string(text);
  return true;
}

// "id|%|totalMB|leftMB|KB/s"; "id|100|||" once complete.
bool ReadProgress(std::string_view line, TaskProgress& progress) {
  const std::vector<std::string_view> fields = Split(line, "|");
  return fields.size() == 5 && ReadGame(fields[0], progress.game) &&
         ReadInRange(fields[1], 0, 100, progress.percent) &&
         ReadOptionalDecimal(fields[2], progress.total_mb) &&
         ReadOptionalDecimal(fields[3], progress.left_mb) &&
         ReadOptionalDecimal(fields[4], progress.speed_kbs);
}

// "word|n" on the first line, then exactly n progress lines (n >= 1: the PC sends none).
bool ReadProgressList(const std::vector<std::string_view>& first,
                      const std::vector<std::string_view>& lines, Report& report) {
  if (first.size() != 2 || !ReadCount(first[1], report.count) || report.count < 1 ||
      lines.size() != static_cast<std::size_t>(report.count) + 1) {
    return false;
  }
  for (std::size_t i = 1; i < lines.size(); ++i) {
    TaskProgress progress;
    if (!ReadProgress(lines[i], progress)) return false;
    report.progress.push_back(progress);
  }
  return true;
}

// "gettaskstate|id*State\r\nid*State\r\n...": at least one item (the PC sends none).
bool ReadTaskStates(std::string_view items, Report& report) {
  for (const std::string_view item : Split(items, kLineBreak)) {
    const std::size_t star = item.find('*');
    if (star == std::string_view::npos) return false;
    TaskState state;
    if (!ReadGame(item.substr(0, star), state.game) ||
        !ReadInRange(item.substr(star + 1), 0, 3, state.state)) {
      return false;
    }
    report.states.push_back(state);
  }
  return true;
}

// The reports of one line: `fields` is that line split at "|".
bool ReadOneLine(const std::vector<std::string_view>& fields, Report& report) {
  const std::string_view word = fields[0];
  if (word == "syncstate") {
    report.kind = Kind::kSyncState;
    return fields.size() == 1;
  }
  if (word == "gettasknu") {
    report.kind = Kind::kTaskCount;
    return fields.size() == 2 && ReadCount(fields[1], report.count);
  }
  if (word == "taskscanfile" || word == "gettorrent") {
    report.kind = word == "gettorrent" ? Kind::kGetTorrent : Kind::kScanFile;
    return fields.size() == 2 && ReadGame(fields[1], report.game);
  }
  if (word == "taskover" || word == "taskremove") {
    report.kind = word == "taskover" ? Kind::kTaskOver : Kind::kTaskRemove;
    return fields.size() == 3 && ReadText(fields[1], report.drive_set) &&
           ReadGame(fields[2], report.game);
  }
  if (word == "getclientstate") {
    // The request as the server sent it ("getclientstate|a|b|drive"), then "|used|free".
    report.kind = Kind::kClientState;
    std::string first, second;
    if (fields.size() != 6 || !ReadText(fields[1], first) || !ReadText(fields[2], second) ||
        !ReadText(fields[3], report.drive) || !ReadDecimal(fields[4], report.used_gb) ||
        !ReadDecimal(fields[5], report.free_gb)) {
      return false;
    }
    report.correlation = first + "|" + second;
    return true;
  }
  return false;
}

bool Read(std::string_view text, Report& report) {
  // Lists end with a line break; a single line may carry one too.
  if (text.size() >= kLineBreak.size() &&
      text.substr(text.size() - kLineBreak.size()) == kLineBreak) {
    text.remove_suffix(kLineBreak.size());
  }
  const std::vector<std::string_view> lines = Split(text, kLineBreak);
  const std::vector<std::string_view> first = Split(lines[0], "|");
  const std::string_view word = first[0];
  if (word == "gettaskstate") {
    report.kind = Kind::kTaskStates;
    return first.size() >= 2 && ReadTaskStates(text.substr(word.size() + 1), report);
  }
  if (word == "taskstate" || word == "getnowtaskstate") {
    report.kind = word == "taskstate" ? Kind::kTaskProgress : Kind::kNowTaskState;
    return ReadProgressList(first, lines, report);
  }
  return lines.size() == 1 && ReadOneLine(first, report);
}

}  // namespace

Report ParseReport(std::string_view text) {
  Report report;
  if (!Read(text, report)) return Report{};
  return report;
}

}  // namespace ferrow::server
