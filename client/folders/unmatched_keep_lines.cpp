#include "client/folders/unmatched_keep_lines.h"

#include <algorithm>

#include "common/error_log.h"
#include "common/failure.h"

namespace ferrow::client {
namespace {

struct NotedLine {
  std::string list;
  std::string line;
  bool named = false;
};

// In the order first noted. A sync has a few clean-ups and the lists a few lines each.
std::vector<NotedLine>& Noted() {
  static std::vector<NotedLine> noted;
  return noted;
}

// As many lines as one record names; the rest are counted.
constexpr std::size_t kLinesPerRecord = 20;

}  // namespace

void NoteKeepLines(std::string_view list_name, const std::vector<std::string>& lines,
                   const std::vector<bool>& named) {
  std::vector<NotedLine>& noted = Noted();
  for (std::size_t k = 0; k < lines.size(); ++k) {
    const bool now = k < named.size() && named[k];
    const auto same = std::find_if(noted.begin(), noted.end(), [&](const NotedLine& n) {
      return n.list == list_name && n.line == lines[k];
    });
    if (same == noted.end()) {
      noted.push_back({std::string(list_name), lines[k], now});
    } else {
      same->named = same->named || now;
    }
  }
}

void ReportUnmatchedKeepLines() {
  std::vector<NotedLine> noted;
  noted.swap(Noted());
  std::string text;
  std::size_t count = 0;
  for (const NotedLine& n : noted) {
    if (n.named) continue;
    if (++count <= kLinesPerRecord) {
      text += (count == 1 ? "" : "; ") + n.list + " \"" + n.line + "\"";
    }
  }
  if (count == 0) return;
  if (count > kLinesPerRecord) {
    text += "; and " + std::to_string(count - kLinesPerRecord) + " more";
  }
  WriteErrorLog("KeepList", kFileNotFound,
                "Keep-list lines that name nothing in the synced game folders: " + text);
}

}  // namespace ferrow::client
