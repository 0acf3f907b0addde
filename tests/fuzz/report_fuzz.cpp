// The report parser given any text: it never fails, a text it refuses leaves no part of a
// report behind, and what it takes keeps the rules of its kind (game ids positive, percents
// and task states in range, as many progress lines as the count says).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "server/link/reports.h"
#include "tests/fuzz/fuzz_support.h"

using namespace ferrow::server;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const Report report = ParseReport(text);
  using Kind = Report::Kind;
  switch (report.kind) {
    case Kind::kUnknown:
      FUZZ_EXPECT(report.count == 0 && report.game == 0 && report.drive_set.empty() &&
                      report.progress.empty() && report.states.empty() &&
                      report.correlation.empty() && report.drive.empty() && report.used_gb == 0 &&
                      report.free_gb == 0,
                  "a refused text left part of a report");
      break;
    case Kind::kTaskProgress:
    case Kind::kNowTaskState:
      FUZZ_EXPECT(report.count >= 1 && report.progress.size() == std::size_t(report.count),
                  "the progress lines differ from their count");
      for (const TaskProgress& line : report.progress) {
        FUZZ_EXPECT(line.game > 0 && line.percent >= 0 && line.percent <= 100,
                    "a progress line out of range");
      }
      break;
    case Kind::kTaskStates:
      FUZZ_EXPECT(!report.states.empty(), "a task state list without items");
      for (const TaskState& state : report.states) {
        FUZZ_EXPECT(state.game > 0 && state.state >= 0 && state.state <= 3,
                    "a task state out of range");
      }
      break;
    case Kind::kScanFile:
    case Kind::kGetTorrent:
    case Kind::kTaskOver:
    case Kind::kTaskRemove:
      FUZZ_EXPECT(report.game > 0, "a report of game id 0 or below");
      break;
    case Kind::kClientState:
      FUZZ_EXPECT(report.correlation.find('|') != std::string::npos,
                  "a client state without its correlation");
      break;
    case Kind::kSyncState:
    case Kind::kTaskCount:
      break;
  }
  // A text taken once is taken the same way again (no state between calls).
  FUZZ_EXPECT(ParseReport(text).kind == report.kind, "the same text parsed otherwise");
  return 0;
}
