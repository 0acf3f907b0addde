/*
 * Turns the command line into calls on the server's JSON API. RunCommand finds the command's shape
 * in Shapes, Parse sorts the words into positionals, value options and flags against that shape,
 * and Dispatch routes the result to a handler that builds the target and the body. Call wraps
 * CallApi and turns any non-2xx status into CommandFailed carrying the server's "error" text.
 * Answers print as indented JSON with --json, else through the tables.h formatters. UsageError,
 * CommandFailed and ApiUnreachable are caught in RunCommand, which maps them to exit statuses 2, 1
 * and 1.
 */
#include "server/cli/commands.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <iomanip>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "server/cli/api_client.h"
#include "server/cli/server_config.h"
#include "server/cli/tables.h"

namespace ferrow::server {

using nlohmann::json;

namespace {

// A command that got an error answer: its message goes to stderr, exit status 1.
class CommandFailed : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A port of 0 in api means no --api was given; RunCommand then fills in the fallback.
struct Command {
  std::vector<std::string> words;             // positional arguments after the command
  std::map<std::string, std::string> values;  // --option VALUE
  std::set<std::string> flags;                // --flag
  HostPort api;
  bool Has(const std::string& flag) const { return flags.count(flag) > 0; }
  const std::string* Value(const std::string& option) const {
    auto it = values.find(option);
    return it == values.end() ? nullptr : &it->second;
  }
};

// min_words and max_words bound the count of positionals. A word starting with "--" that is in
// neither option set is rejected.
struct CommandShape {
  std::string name;
  std::size_t min_words, max_words;
  std::set<std::string> value_options;
  std::set<std::string> flag_options;
};

// Parse accepts only the names and options listed here, and Dispatch needs a branch for each name.
// "settings" allows up to 1000 words for "set KEY=VALUE ...".
const std::vector<CommandShape>& Shapes() {
  static const std::vector<CommandShape> shapes{
      {"publish", 2, 2, {"--name", "--category", "--path"}, {}},
      {"rollout", 2, 2, {"--group", "--pcs", "--from", "--until"}, {"--all"}},
      {"rollouts", 0, 0, {}, {"--json"}},
      {"rollout-pause", 1, 1, {}, {}},
      {"rollout-resume", 1, 1, {}, {}},
      {"rollout-cancel", 1, 1, {}, {}},
      {"rollout-retry", 1, 1, {}, {}},
      {"status", 0, 0, {}, {"--json"}},
      {"pcs", 0, 0, {}, {"--json"}},
      {"pc", 1, 1, {"--name", "--group"}, {}},
      {"games", 0, 0, {}, {"--json"}},
      {"versions", 1, 1, {}, {"--json"}},
      {"events", 0, 0, {"--pc", "--game", "--kind", "--after", "--limit"}, {"--json"}},
      {"settings", 0, 1000, {}, {"--json"}},
      {"stoptask", 2, 2, {}, {}},
      {"delete-game", 1, 1, {}, {"--yes"}},
  };
  return shapes;
}

Command Parse(const std::vector<std::string>& args, const CommandShape& shape) {
  Command command;
  // Index 0 is the command name. --api is accepted by every command. A repeated --api or value
  // option keeps its last value.
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& word = args[i];
    if (word == "--api") {
      if (++i >= args.size()) throw UsageError("--api needs HOST:PORT");
      command.api = ParseHostPort(args[i]);
    } else if (shape.flag_options.count(word)) {
      command.flags.insert(word);
    } else if (shape.value_options.count(word)) {
      if (++i >= args.size()) throw UsageError(word + " needs a value");
      command.values[word] = args[i];
    } else if (word.rfind("--", 0) == 0) {
      throw UsageError(shape.name + ": unknown option '" + word + "'");
    } else {
      command.words.push_back(word);
    }
  }
  // For example, "rollout 3" has one word against a minimum of two, so it fails here.
  if (command.words.size() < shape.min_words || command.words.size() > shape.max_words) {
    throw UsageError(shape.name + ": wrong number of arguments");
  }
  return command;
}

json Call(const Command& command, std::string_view method, const std::string& target,
          const std::optional<json>& body = std::nullopt) {
  const ApiReply reply = CallApi(command.api, method, target, body);
  if (reply.status < 200 || reply.status > 299) {
    // The server's "error" text is used only when the body is an object whose "error" is a string;
    // otherwise the message names the HTTP status.
    const auto error = reply.body.is_object() ? reply.body.find("error") : reply.body.end();
    throw CommandFailed(error != reply.body.end() && error->is_string()
                            ? error->get<std::string>()
                            : "the server answered HTTP " + std::to_string(reply.status));
  }
  return reply.body;
}

// A positive whole number given on the command line.
std::string Number(const std::string& text, const std::string& what) {
  // The 18-digit cap keeps stoll from overflowing, and "0" is rejected. Leading zeros pass, and
  // "007" comes back unchanged because the text, not a number, is returned for splicing into
  // targets.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos ||
      text.size() > 18 || std::stoll(text) <= 0) {
    throw UsageError(what + " must be a positive number, not '" + text + "'");
  }
  return text;
}

// "YYYY-MM-DD HH:MM" in local time, as seconds since 1970 UTC.
std::int64_t ParseLocalTime(const std::string& text, const std::string& what) {
  std::tm when{};
  std::istringstream in(text);
  in >> std::get_time(&when, "%Y-%m-%d %H:%M");
  // The peek check rejects trailing text after the minutes.
  if (in.fail() || in.peek() != std::char_traits<char>::eof()) {
    throw UsageError(what + " must be \"YYYY-MM-DD HH:MM\", not '" + text + "'");
  }
  // A tm_isdst of -1 lets mktime decide daylight saving from the local zone's rules. The time is
  // therefore read in the zone of the machine that runs the command.
  when.tm_isdst = -1;
  const std::time_t seconds = std::mktime(&when);
  if (seconds == static_cast<std::time_t>(-1)) throw UsageError(what + ": no such time");
  return static_cast<std::int64_t>(seconds);
}

// table is one of the tables.h formatters; it is called only when --json is absent.
void Print(std::ostream& out, const Command& command, const json& body,
           std::string (*table)(const json&)) {
  if (command.Has("--json")) {
    out << body.dump(2, ' ', false, json::error_handler_t::replace) << "\n";
  } else {
    out << table(body);
  }
}

int Publish(const Command& c, std::ostream& out) {
  const std::string game = Number(c.words[0], "the game id");
  std::error_code error;
  // The folder is resolved against this process's working directory, so the server receives an
  // absolute, normalised path.
  const auto folder = std::filesystem::absolute(c.words[1], error);
  if (error) throw UsageError("bad folder '" + c.words[1] + "'");
  json body = {{"folder", folder.lexically_normal().string()}};
  // Only the options given reach the body, under their names without the dashes.
  for (const char* option : {"name", "category", "path"}) {
    if (const auto* value = c.Value(std::string("--") + option)) body[option] = *value;
  }
  const json started = Call(c, "POST", "/api/games/" + game + "/publish", body);
  const std::string job = std::to_string(started.value("job", std::int64_t{0}));
  // Polls the job every 200 ms for as long as the server reports "running". "done" prints the
  // version; any other state throws with the job's "error" text, or the state itself when there is
  // none.
  for (;;) {
    const json state = Call(c, "GET", "/api/jobs/" + job);
    const std::string phase = state.value("state", "");
    if (phase == "done") {
      out << "game " << game << " version " << state["version"].dump() << " published\n";
      return 0;
    }
    if (phase != "running") throw CommandFailed("publish failed: " + state.value("error", phase));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

int Rollout(const Command& c, std::ostream& out) {
  json body = {{"game", std::stoi(Number(c.words[0], "the game id"))}};
  if (c.words[1] == "latest") {
    body["version"] = "latest";
  } else {
    body["version"] = std::stoi(Number(c.words[1], "the version"));
  }
  // The bools add up to the count of target options given; when none is given the target is all
  // PCs.
  const int targets =
      c.Has("--all") + (c.Value("--group") != nullptr) + (c.Value("--pcs") != nullptr);
  if (targets > 1) throw UsageError("rollout: give one of --all, --group and --pcs");
  if (const auto* group = c.Value("--group")) {
    body["target"] = {{"group", *group}};
  } else if (const auto* pcs = c.Value("--pcs")) {
    json list = json::array();
    std::istringstream in(*pcs);
    // Empty pieces are dropped: "a,,b," gives ["a","b"].
    for (std::string pc; std::getline(in, pc, ',');) {
      if (!pc.empty()) list.push_back(pc);
    }
    if (list.empty()) throw UsageError("--pcs needs at least one address");
    body["target"] = {{"pcs", list}};
  } else {
    body["target"] = {{"all", true}};
  }
  if (const auto* from = c.Value("--from")) body["from"] = ParseLocalTime(*from, "--from");
  if (const auto* until = c.Value("--until")) body["until"] = ParseLocalTime(*until, "--until");
  const json started = Call(c, "POST", "/api/rollouts", body);
  out << "rollout " << started.value("id", std::int64_t{0}) << " started\n";
  return 0;
}

// action is the name after "rollout-". said.at throws for any other action, and only the four
// names in Shapes reach this function.
int RolloutAction(const Command& c, const std::string& action, std::ostream& out) {
  const std::string id = Number(c.words[0], "the rollout id");
  Call(c, "POST", "/api/rollouts/" + id + "/" + action, json::object());
  static const std::map<std::string, std::string> said{
      {"pause", "paused"}, {"resume", "resumed"}, {"cancel", "cancelled"}, {"retry", "retried"}};
  out << "rollout " << id << " " << said.at(action) << "\n";
  return 0;
}

int Settings(const Command& c, std::ostream& out) {
  if (c.words.empty()) {
    Print(out, c, Call(c, "GET", "/api/settings"), SettingsLines);
    return 0;
  }
  if (c.words[0] != "set" || c.words.size() < 2) {
    throw UsageError("settings: use 'settings' or 'settings set KEY=VALUE ...'");
  }
  json body = json::object();
  for (std::size_t i = 1; i < c.words.size(); ++i) {
    // The split is at the first '=', so "a=b=c" sets key "a" to "b=c". "a=" sends an empty string.
    // Every value goes as a JSON string, and a repeated key keeps its last value.
    const std::size_t eq = c.words[i].find('=');
    if (eq == std::string::npos || eq == 0) {
      throw UsageError("settings set: '" + c.words[i] + "' is not KEY=VALUE");
    }
    body[c.words[i].substr(0, eq)] = c.words[i].substr(eq + 1);
  }
  // Prints the settings from the PUT's answer.
  Print(out, c, Call(c, "PUT", "/api/settings", body), SettingsLines);
  return 0;
}

int Events(const Command& c, std::ostream& out) {
  std::string query;
  // Keys go in this fixed order and only their values are escaped: --kind "a b" --limit 20 gives
  // "?kind=a%20b&limit=20".
  for (const char* option : {"pc", "game", "kind", "after", "limit"}) {
    if (const auto* value = c.Value(std::string("--") + option)) {
      query += (query.empty() ? "?" : "&") + std::string(option) + "=" + QueryEscape(*value);
    }
  }
  Print(out, c, Call(c, "GET", "/api/events" + query), EventsTable);
  return 0;
}

// "rollout" is tested before the "rollout-" prefix, and "rollouts" has no hyphen after "rollout",
// so it skips that prefix. The comma expressions print and then return 0.
int Dispatch(const std::string& name, const Command& c, std::ostream& out) {
  if (name == "publish") return Publish(c, out);
  if (name == "rollout") return Rollout(c, out);
  if (name.rfind("rollout-", 0) == 0) return RolloutAction(c, name.substr(8), out);
  if (name == "rollouts") return Print(out, c, Call(c, "GET", "/api/rollouts"), RolloutsTable), 0;
  if (name == "status") return Print(out, c, Call(c, "GET", "/api/status"), StatusTable), 0;
  if (name == "pcs") return Print(out, c, Call(c, "GET", "/api/pcs"), PcsTable), 0;
  if (name == "games") return Print(out, c, Call(c, "GET", "/api/games"), GamesTable), 0;
  if (name == "versions") {
    const std::string game = Number(c.words[0], "the game id");
    Print(out, c, Call(c, "GET", "/api/games/" + game + "/versions"), VersionsTable);
    return 0;
  }
  if (name == "events") return Events(c, out);
  if (name == "settings") return Settings(c, out);
  if (name == "pc") {
    json body = json::object();
    if (const auto* value = c.Value("--name")) body["name"] = *value;
    if (const auto* value = c.Value("--group")) body["group"] = *value;
    // The PC's address becomes a path segment, so it is escaped the same way as query values.
    Call(c, "POST", "/api/pcs/" + QueryEscape(c.words[0]), body);
    out << "pc " << c.words[0] << " saved\n";
    return 0;
  }
  if (name == "stoptask") {
    const json body = {{"game", std::stoi(Number(c.words[1], "the game id"))}};
    Call(c, "POST", "/api/pcs/" + QueryEscape(c.words[0]) + "/stoptask", body);
    out << "stoptask sent to " << c.words[0] << "\n";
    return 0;
  }
  if (name == "delete-game") {
    const std::string game = Number(c.words[0], "the game id");
    // The id is checked before --yes, so a bad id is reported first.
    if (!c.Has("--yes")) {
      throw UsageError("delete-game deletes the game on every PC: add --yes to confirm");
    }
    Call(c, "POST", "/api/games/" + game + "/delete", json::object());
    out << "game " << game << " is being deleted everywhere\n";
    return 0;
  }
  // Reached only by a name in Shapes that has no branch above.
  throw UsageError("unknown command '" + name + "'");
}

}  // namespace

std::string Usage() {
  return R"(usage: ferrow-server COMMAND [ARGS] [--api HOST:PORT]
  run [--config FILE] [--data DIR] [--address IP] [--api HOST:PORT]
  publish <game id> <folder> [--name N] [--category C] [--path "D:\Games\N"]
  rollout <game id> <version number|latest> [--all | --group G | --pcs IP,IP]
          [--from "YYYY-MM-DD HH:MM"] [--until "YYYY-MM-DD HH:MM"]   (local time)
  rollouts [--json]
  rollout-pause | rollout-resume | rollout-cancel | rollout-retry <id>
  status [--json]
  pcs [--json]
  pc <ip> [--name N] [--group G]
  games [--json]
  versions <game id> [--json]
  events [--pc IP] [--game ID] [--kind K] [--after ID] [--limit N] [--json]
  settings [--json]
  settings set KEY=VALUE ...
  stoptask <ip> <game id>
  delete-game <game id> --yes
Commands other than run talk to the running server's API (--api, else FERROW_SERVER_API,
else 127.0.0.1:11480).
)";
}

int RunCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (args.empty()) {
    err << Usage();
    return 2;
  }
  // Help words are checked before the shape lookup, so they need no entry in Shapes.
  if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    out << Usage();
    return 0;
  }
  try {
    const auto shape = std::find_if(Shapes().begin(), Shapes().end(),
                                    [&](const CommandShape& s) { return s.name == args[0]; });
    if (shape == Shapes().end()) throw UsageError("unknown command '" + args[0] + "'");
    const char* env = std::getenv("FERROW_SERVER_API");
    const HostPort fallback = env && *env ? ParseHostPort(env) : HostPort{"127.0.0.1", 11480};
    Command parsed = Parse(args, *shape);
    // ParseHostPort never yields port 0, so 0 here can only mean no --api was given.
    if (parsed.api.port == 0) parsed.api = fallback;
    return Dispatch(args[0], parsed, out);
  } catch (const UsageError& e) {
    err << "ferrow-server: " << e.what() << "\n(ferrow-server --help lists the commands)\n";
    return 2;
  } catch (const CommandFailed& e) {
    err << "ferrow-server: " << e.what() << "\n";
    return 1;
  } catch (const ApiUnreachable& e) {
    err << "ferrow-server: " << e.what() << "\n";
    return 1;
  }
}

}  // namespace ferrow::server
