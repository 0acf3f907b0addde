// ferrow-server as an operator uses it: "run" started as a program with a data
// folder of its own on a loopback address, and every command run as a program
// against it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <thread>

#include "tests/server/api/api_fixture.h"

namespace ferrow::server::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The server binary is expected in the same folder as this test executable, found through the
// Linux /proc/self/exe link.
fs::path Program() {
  return fs::read_symlink("/proc/self/exe").parent_path() / "ferrow-server";
}

// Returns the whole file as bytes, or an empty string when the file cannot be opened.
std::string ReadAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A started ferrow-server: its standard output and error go to files.
class Process {
 public:
  // Forks; the child points its stdout and stderr at the two files and replaces itself with the
  // server binary, while the parent keeps the child's pid for Wait, Signal and the destructor.
  Process(const std::vector<std::string>& args, const fs::path& out, const fs::path& err) {
    std::vector<std::string> argv{Program().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    pid_ = fork();
    if (pid_ == 0) {
      // O_TRUNC empties the file, so the files reused by each Cli call hold only the latest run's
      // output.
      const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(o, 1);
      dup2(e, 2);
      std::vector<char*> raw;
      // execv takes a null-terminated array of mutable char pointers, so the strings' own buffers
      // are passed.
      for (std::string& a : argv) raw.push_back(a.data());
      raw.push_back(nullptr);
      execv(raw[0], raw.data());
      // Reached only when execv fails; _exit skips the copied parent's exit handlers, and 127 is
      // the status Wait then reports.
      _exit(127);
    }
  }
  // A child whose status was already collected is left alone; otherwise it is killed and reaped so
  // no zombie outlives the test.
  ~Process() {
    if (pid_ > 0 && !status_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  // The exit status once it ended within the time; none otherwise.
  std::optional<int> Wait(std::chrono::seconds limit) {
    // Polls with WNOHANG every 20 ms instead of blocking, so a hung server cannot stall the test
    // past the limit.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!status_ && std::chrono::steady_clock::now() < deadline) {
      int raw = 0;
      if (waitpid(pid_, &raw, WNOHANG) == pid_) {
        // Normal exit keeps its code; death by signal becomes 128 plus the signal number, e.g.
        // SIGKILL (9) gives 137. Once set, later Wait calls return it without polling.
        status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
    return status_;
  }
  // Only sends the signal; the caller must Wait to learn the outcome.
  void Signal(int signal) { kill(pid_, signal); }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

struct Result {
  // Stays -1 when the command did not end within Cli's time limit.
  int status = -1;
  std::string out, err;
};

class CliTest : public ::testing::Test {
 protected:
  // The API listens on port 11480 of the same loopback address the server is given. game_ gets a
  // Starfall folder with a 50000-byte binary and a readme to publish.
  CliTest() : address_(LoopbackAddress()), api_(address_ + ":11480") {
    game_.WriteFile("Starfall/bin/game.exe", std::string(50000, 'g'));
    game_.WriteFile("Starfall/readme.txt", "hello");
  }

  // Runs a command against the server and waits for it.
  Result Cli(std::vector<std::string> args) {
    // Every command is pointed at this fixture's API, so callers pass only the command and its own
    // options.
    args.push_back("--api");
    args.push_back(api_);
    Process process(args, std::filesystem::path(work_.NativePath()) / "out",
                    std::filesystem::path(work_.NativePath()) / "err");
    Result result;
    // A command still running after 120 s gives -1 here, and Process's destructor then kills it.
    result.status = process.Wait(std::chrono::seconds(120)).value_or(-1);
    result.out = ReadAll(std::filesystem::path(work_.NativePath()) / "out");
    result.err = ReadAll(std::filesystem::path(work_.NativePath()) / "err");
    return result;
  }

  // Starts "run" with its data folder under work_ and its log in server.log, then polls
  // /api/status every 50 ms for up to 60 s until it answers 200.
  void StartServer() {
    server_.emplace(
        std::vector<std::string>{"run", "--data",
                                 (std::filesystem::path(work_.NativePath()) / "data").string(),
                                 "--address", address_, "--api", api_},
        std::filesystem::path(work_.NativePath()) / "server.out",
        std::filesystem::path(work_.NativePath()) / "server.log");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      try {
        if (CallApi(ParseHostPort(api_), "GET", "/api/status").status == 200) return;
      } catch (const ApiUnreachable&) {
      }
      if (server_->Wait(std::chrono::seconds(0))) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Reached on timeout and on the early break; the server log is printed to show why.
    FAIL() << "the server did not come up: "
           << ReadAll(std::filesystem::path(work_.NativePath()) / "server.log");
  }

  std::string address_, api_;
  ferrow::testing::Sandbox work_, game_;
  // Empty until StartServer; when the fixture is destroyed a still-running server is killed by
  // Process's destructor.
  std::optional<Process> server_;
};

// All steps share one server and data folder, so order matters: the publish creates game 7 version
// 1, which later commands read.
TEST_F(CliTest, PublishRollOutAndWatchThroughTheCommandLine) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  struct stat info {};
  ASSERT_EQ(stat((std::filesystem::path(work_.NativePath()) / "data").c_str(), &info), 0);
  // Only the permission bits are compared, expecting owner rwx and group r-x.
  EXPECT_EQ(info.st_mode & 0777, 0750u);

  Result r = Cli({"publish", "7", (std::filesystem::path(game_.NativePath()) / "Starfall").string(),
                  "--category", "RPG"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "game 7 version 1 published\n");

  r = Cli({"versions", "7"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("v1"), std::string::npos) << r.out;
  r = Cli({"games", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  const json games = json::parse(r.out);
  ASSERT_EQ(games.size(), 1u);
  EXPECT_EQ(games[0]["name"], "Starfall");
  EXPECT_EQ(games[0]["category"], "RPG");

  r = Cli({"pc", "127.0.0.77", "--name", "front-1", "--group", "vip"});
  EXPECT_EQ(r.status, 0) << r.err;
  r = Cli({"pcs"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("front-1"), std::string::npos) << r.out;
  // "latest" resolves to version 1, as the rollouts listing below checks.
  r = Cli({"rollout", "7", "latest", "--group", "vip", "--from", "2026-01-01 00:00"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The rollout id is assigned by the server, so only its shape is matched.
  EXPECT_TRUE(std::regex_match(r.out, std::regex("rollout [0-9]+ started\n"))) << r.out;
  r = Cli({"rollouts", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  const json rollouts = json::parse(r.out);
  ASSERT_EQ(rollouts.size(), 1u);
  EXPECT_EQ(rollouts[0]["version"], 1);
  EXPECT_EQ(rollouts[0]["target"]["group"], "vip");

  r = Cli({"status"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("7 Starfall (v1)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("127.0.0.77"), std::string::npos) << r.out;
  r = Cli({"status", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(json::parse(r.out)["games"][0]["latest"], 1);
  r = Cli({"events", "--game", "7", "--kind", "publish"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("version 1 published"), std::string::npos) << r.out;
  // The key's value must never be echoed: output reports channel_key_set, and the server log is
  // searched for the value at the end.
  r = Cli({"settings", "set", "day.max_task=2", "channel_key=do-not-show-9931"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("day.max_task=2\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("channel_key_set=true\n"), std::string::npos) << r.out;

  // Errors: the server's message and status 1; usage errors status 2.
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* message;
  };
  // Status 1 means the server refused, 2 a usage error. The peer_port case has an empty message,
  // and find("") is always 0, so only its status is checked.
  const Case cases[] = {
      {{"versions", "99"}, 1, "no game 99"},
      {{"rollout", "7", "5"}, 1, "no version 5"},
      {{"rollout-pause", "999"}, 1, "no rollout 999"},
      {{"settings", "set", "peer_port=40000"}, 1, ""},
      {{"rollout", "7"}, 2, "wrong number of arguments"},
      {{"rollout", "7", "latest", "--from", "tomorrow"}, 2, "YYYY-MM-DD HH:MM"},
      {{"delete-game", "7"}, 2, "--yes"},
      {{"status", "--colour"}, 2, "unknown option"},
      {{"frobnicate"}, 2, "unknown command"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    r = Cli(c.args);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }

  // SIGTERM must give a clean shutdown: exit status 0 and "stopped" in the log.
  server_->Signal(SIGTERM);
  EXPECT_EQ(server_->Wait(std::chrono::seconds(60)), 0);
  const std::string log = ReadAll(std::filesystem::path(work_.NativePath()) / "server.log");
  EXPECT_NE(log.find("stopped"), std::string::npos) << log;
  EXPECT_EQ(log.find("do-not-show-9931"), std::string::npos) << log;
}

TEST_F(CliTest, CommandsWithoutAServerOrAConfigurationFail) {
  // The test expects nothing to answer at this address, so the client must fail with status 1 and
  // name the address.
  api_ = "127.0.0.1:1";
  Result r = Cli({"status"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("cannot reach the server at 127.0.0.1:1"), std::string::npos) << r.err;
  // "run" without --address must exit with the usage status 2 and say so on stderr.
  Process run({"run", "--data", (std::filesystem::path(work_.NativePath()) / "data").string()},
              std::filesystem::path(work_.NativePath()) / "out",
              std::filesystem::path(work_.NativePath()) / "err");
  EXPECT_EQ(run.Wait(std::chrono::seconds(60)), 2);
  EXPECT_NE(ReadAll(std::filesystem::path(work_.NativePath()) / "err").find("no address"),
            std::string::npos);
}

}  // namespace
}  // namespace ferrow::server::testing
