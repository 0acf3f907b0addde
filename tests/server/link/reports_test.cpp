// Every text a PC sends, as the client writes it (its status lines, the echo of
// "getclientstate", the reports of its tasks), and texts that must stay unknown.
#include "server/link/reports.h"

#include <gtest/gtest.h>

#include <sstream>

namespace ferrow::server {
namespace {

std::string Decimal(const std::optional<double>& value) {
  if (!value) return "-";
  std::ostringstream out;
  out << *value;
  return out.str();
}

// A report in one line, so that a table can say what it expects.
std::string Describe(const Report& report) {
  using Kind = Report::Kind;
  std::ostringstream out;
  switch (report.kind) {
    case Kind::kUnknown:
      return "unknown";
    case Kind::kSyncState:
      return "syncstate";
    case Kind::kTaskCount:
      out << "tasks " << report.count;
      break;
    case Kind::kTaskStates:
      out << "states";
      for (const TaskState& state : report.states) out << " " << state.game << "*" << state.state;
      break;
    case Kind::kNowTaskState:
    case Kind::kTaskProgress:
      out << (report.kind == Kind::kTaskProgress ? "progress " : "now ") << report.count << ":";
      for (const TaskProgress& line : report.progress) {
        out << " " << line.game << " " << line.percent << "% " << Decimal(line.total_mb) << "/"
            << Decimal(line.left_mb) << " " << Decimal(line.speed_kbs) << ";";
      }
      break;
    case Kind::kScanFile:
      out << "scan " << report.game;
      break;
    case Kind::kGetTorrent:
      out << "torrent " << report.game;
      break;
    case Kind::kTaskOver:
      out << "over " << report.drive_set << " " << report.game;
      break;
    case Kind::kTaskRemove:
      out << "remove " << report.drive_set << " " << report.game;
      break;
    case Kind::kClientState:
      out << "client " << report.correlation << " " << report.drive << " " << report.used_gb << " "
          << report.free_gb;
      break;
  }
  return out.str();
}

struct Case {
  const char* text;
  const char* expected;
};

TEST(ParseReport, ReadsWhatTheClientWrites) {
  const Case cases[] = {
      // The answer to "downlist", and the liveness ping's.
      {"syncstate", "syncstate"},
      {"gettasknu|0", "tasks 0"},
      {"gettasknu|12", "tasks 12"},
      // "gettaskstate": one "id*State\r\n" per task.
      {"gettaskstate|7*1\r\n", "states 7*1"},
      {"gettaskstate|7*1\r\n9*0\r\n12*3\r\n", "states 7*1 9*0 12*3"},
      // Status lines: MB with two decimals in the PC's locale, KB/s whole; complete tasks
      // leave total, left and speed empty.
      {"getnowtaskstate|1\r\n7|42|1024.00|593.92|850\r\n", "now 1: 7 42% 1024/593.92 850;"},
      {"getnowtaskstate|2\r\n7|42|1024,00|593,92|850\r\n9|100|||\r\n",
       "now 2: 7 42% 1024/593.92 850; 9 100% -/- -;"},
      {"taskstate|1\r\n7|0|51200.00|51200.00|0\r\n", "progress 1: 7 0% 51200/51200 0;"},
      {"taskstate|2\r\n7|99|10,50|0,10|1\r\n9|100|||\r\n",
       "progress 2: 7 99% 10.5/0.1 1; 9 100% -/- -;"},
      // Unasked reports of a task.
      {"taskscanfile|7", "scan 7"},
      {"gettorrent|7", "torrent 7"},
      {"taskover|E|7", "over E 7"},
      {"taskover|ABE|12", "over ABE 12"},
      {"taskremove|E|7", "remove E 7"},
      {"taskremove||7", "remove  7"},
      // "getclientstate|a|b|drive" echoed with used and free GB.
      {"getclientstate|17|2|E|120.50|811.25", "client 17|2 E 120.5 811.25"},
      {"getclientstate|17|2|E|120,50|811,25", "client 17|2 E 120.5 811.25"},
      {"getclientstate|||E|0.00|0.00", "client | E 0 0"},
      // A line break after a single line is taken too.
      {"gettasknu|3\r\n", "tasks 3"},
      {"taskover|E|7\r\n", "over E 7"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Describe(ParseReport(c.text)), c.expected) << c.text;
  }
}

TEST(ParseReport, TextsThatDoNotParseWholeAreUnknown) {
  const char* cases[] = {
      "",
      "\r\n",
      "syncstate|",
      "SYNCSTATE",
      " syncstate",
      "syncstate ",
      // Counts and ids: whole numbers, ids above 0.
      "gettasknu",
      "gettasknu|",
      "gettasknu|-1",
      "gettasknu|1.5",
      "gettasknu|3|4",
      "gettasknu|99999999999",
      "gettorrent|0",
      "gettorrent|x",
      "taskscanfile|",
      "taskover|E",
      "taskover|E|7|8",
      "taskremove|E|-7",
      "taskover|E\r\nX|7",
      // Lists whose count and lines disagree, a line short of a field, a percent or state
      // out of range, an empty list.
      "taskstate|2\r\n7|42|1024.00|593.92|850\r\n",
      "taskstate|0\r\n",
      "taskstate|1\r\n7|42|1024.00|593.92\r\n",
      "taskstate|1\r\n7|101|||\r\n",
      "taskstate|1\r\n7|42|10.0.0|1|1\r\n",
      "taskstate|1\r\n7|42|1e3|1|1\r\n",
      "taskstate|1\r\n7|42|,5|1|1\r\n",
      "taskstate|1\r\n7|42|5,|1|1\r\n",
      "taskstate|1\r\n\r\n7|100|||\r\n",
      "getnowtaskstate|1",
      "gettaskstate|",
      "gettaskstate|7*4\r\n",
      "gettaskstate|7\r\n",
      "gettaskstate|7*1\r\n\r\n9*0\r\n",
      // A client state without its figures, or with a field too many.
      "getclientstate|17|2|E||",
      "getclientstate|17|2|E|1,5",
      "getclientstate|17|2|E|1|2|3",
      "getclientstate|17|2|E|nan|1",
      // Junk.
      "downlist",
      "hello world",
  };
  for (const char* text : cases) {
    EXPECT_EQ(Describe(ParseReport(text)), "unknown") << text;
  }
  // A zero byte inside a text (the decoder keeps it).
  EXPECT_EQ(ParseReport(std::string_view("gettasknu|1\0", 12)).kind, Report::Kind::kUnknown);
  EXPECT_EQ(ParseReport(std::string_view("taskover|E\0|7", 13)).kind, Report::Kind::kUnknown);
}

}  // namespace
}  // namespace ferrow::server
