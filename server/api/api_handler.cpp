/*
 * Turns matched API routes into calls on the catalogue, fleet, publish jobs and settings, and
 * gives JSON bodies back. Handle first answers route failures found by the router. Otherwise it
 * runs Dispatch inside a try block that maps exceptions to statuses: an ApiError keeps its own
 * status, any other std::invalid_argument becomes 400 and any other std::exception becomes 500.
 * Dispatch parses a body only for methods other than GET and picks the operation. Publish,
 * StartRollout, RolloutAction and SaveSettingsFrom check their input before they change anything.
 */
#include "server/api/api_handler.h"

#include <algorithm>
#include <filesystem>
#include <iostream>

#include "server/api/json_out.h"
#include "server/api/requests.h"

namespace ferrow::server {

using nlohmann::json;

namespace {

// Text for the sync list: its fields cannot hold "|", CR or LF.
void CheckListText(const std::string& text, const char* what) {
  // The sync list uses '|' between fields and line breaks between entries, so any of these in a
  // name, category or path would split an entry.
  if (text.find_first_of("|\r\n") != std::string::npos) {
    throw ApiError(400, std::string(what) + " cannot hold '|' or a line break");
  }
}

// Callers that only need the game to exist throw the returned copy away; a missing game is always
// a 404.
GameInfo RequireGame(Catalog& catalog, int id) {
  auto game = catalog.Game(id);
  if (!game) throw ApiError(404, "no game " + std::to_string(id));
  return *game;
}

// Runs a fleet action whose std::invalid_argument means "no such thing".
template <typename F>
void FleetLookup(F&& action) {
  // Only std::invalid_argument is mapped here; any other exception goes on to Handle's catch
  // blocks.
  try {
    action();
  } catch (const std::invalid_argument& e) {
    throw ApiError(404, e.what());
  }
}

// A message that may quote a setting's value, with the channel key blotted out.
std::string WithoutKey(std::string message, const std::string& key) {
  // find("") would match at 0 on every pass, so an empty key would loop forever without this early
  // return.
  if (key.empty()) return message;
  for (std::size_t at; (at = message.find(key)) != std::string::npos;) {
    message.replace(at, key.size(), "***");
  }
  return message;
}

}  // namespace

json ToJson(const PublishJob& job) {
  json out = {{"id", job.id},
              {"game", job.game},
              {"folder", job.folder},
              {"state", job.state},
              {"bytes_done", job.progress.bytes_done},
              {"bytes_total", job.progress.bytes_total},
              {"bytes_hashed", job.progress.bytes_hashed},
              {"started_at", job.started_at},
              {"finished_at", job.finished_at},
              {"version", job.version ? json(job.version->number) : json(nullptr)}};
  if (!job.error.empty()) out["error"] = job.error;
  return out;
}

ApiResponse ApiHandler::Handle(const ApiRequest& request) {
  return Handle(MatchRoute(request.method, request.target), request);
}

ApiResponse ApiHandler::Handle(const RouteMatch& route, const ApiRequest& request) {
  ApiResponse response;
  // Router failures: 404 and 405 get their own texts, 405 also passes on the Allow list, and any
  // other status is reported as a malformed query.
  if (route.status != 200) {
    response.status = route.status;
    response.allow = route.allow;
    response.body = {{"error", route.status == 404   ? "no such resource"
                               : route.status == 405 ? "method not allowed"
                                                     : "malformed query"}};
    return response;
  }
  try {
    // status goes in by reference so Publish can make it 202; a caught exception replaces it.
    response.body = Dispatch(route, request, response.status);
  } catch (const ApiError& e) {
    response.status = e.status();
    response.body = {{"error", e.what()}};
  } catch (const std::invalid_argument& e) {
    response.status = 400;
    response.body = {{"error", e.what()}};
  } catch (const std::exception& e) {
    response.status = 500;
    response.body = {{"error", std::string("internal error: ") + e.what()}};
  }
  return response;
}

json ApiHandler::Status() {
  json games = json::array();
  for (const GameInfo& game : parts_.catalog.Games()) {
    json entry = ToJson(game);
    const auto latest = parts_.catalog.Latest(game.id);
    entry["latest"] = latest ? json(latest->number) : json(nullptr);
    games.push_back(entry);
  }
  json jobs = json::array();
  for (const PublishJob& job : parts_.jobs.Running()) jobs.push_back(ToJson(job));
  json status = {{"pcs", ToJsonList(parts_.fleet.Pcs())},
                 {"games", games},
                 {"cells", ToJsonList(parts_.fleet.Cells())},
                 {"jobs", jobs}};
  if (parts_.seeder) status["seeder"] = ToJson(parts_.seeder->Stats());
  return status;
}

json ApiHandler::Dispatch(const RouteMatch& route, const ApiRequest& request, int& status) {
  const auto capture = [&route](std::size_t i) -> const std::string& {
    // at() raises std::out_of_range for a missing capture, which Handle turns into a 500.
    return route.captures.at(i);
  };
  const bool reads = request.method == "GET";
  // Bodies sent with GET are ignored and never parsed.
  const json body = reads ? json::object() : ParseBody(request.body);
  Fleet& fleet = parts_.fleet;
  switch (route.action) {
    case ApiAction::kStatus:
      return Status();
    case ApiAction::kPcs:
      return ToJsonList(fleet.Pcs());
    case ApiAction::kSavePc: {
      const std::uint32_t address = ParseIpv4(capture(0));
      const PcUpdate update = ParsePcUpdate(body);
      std::string name, group;
      const auto pcs = fleet.Pcs();
      const auto known = std::find_if(pcs.begin(), pcs.end(),
                                      [&](const PcInfo& pc) { return pc.address == address; });
      // Fields left out of the update keep the known PC's name and group; a PC not yet known gets
      // empty ones.
      if (known != pcs.end()) name = known->name, group = known->group;
      FleetLookup([&] {
        fleet.SavePc(address, update.name.value_or(name), update.group.value_or(group),
                     request.who);
      });
      return {{"ok", true}};
    }
    case ApiAction::kStopTask: {
      const std::uint32_t address = ParseIpv4(capture(0));
      const int game = ParseStopTask(body);
      // Checked before the fleet call, so an unknown game is a 404 from here.
      RequireGame(parts_.catalog, game);
      FleetLookup([&] { fleet.StopTask(address, game, request.who); });
      return {{"ok", true}};
    }
    case ApiAction::kGames: {
      json games = json::array();
      for (const GameInfo& game : parts_.catalog.Games()) {
        json entry = ToJson(game);
        const auto versions = parts_.catalog.Versions(game.id);
        entry["versions"] = versions.size();
        // The latest is the last entry Versions returns; a game without versions reports null.
        entry["latest"] = versions.empty() ? json(nullptr) : json(versions.back().number);
        games.push_back(entry);
      }
      return games;
    }
    case ApiAction::kVersions: {
      const int game = ParseGameId(capture(0));
      RequireGame(parts_.catalog, game);
      return ToJsonList(parts_.catalog.Versions(game));
    }
    case ApiAction::kPublish:
      return Publish(ParseGameId(capture(0)), body, request.who, status);
    case ApiAction::kDeleteGame: {
      const int game = ParseGameId(capture(0));
      RequireGame(parts_.catalog, game);
      FleetLookup([&] { fleet.DeleteGameEverywhere(game, request.who); });
      return {{"ok", true}};
    }
    case ApiAction::kRollouts:
      return ToJsonList(fleet.Rollouts());
    case ApiAction::kStartRollout:
      return StartRollout(body, request.who);
    case ApiAction::kPauseRollout:
    case ApiAction::kResumeRollout:
    case ApiAction::kCancelRollout:
    case ApiAction::kRetryRollout:
      return RolloutAction(route.action, ParseId(capture(0)), request.who);
    case ApiAction::kEvents:
      return ToJsonList(fleet.Events(ParseEventQuery(route.query)));
    case ApiAction::kSettings:
      return ToJson(LoadSettings(parts_.db));
    case ApiAction::kSaveSettings:
      return SaveSettingsFrom(body);
    case ApiAction::kJob: {
      const auto job = parts_.jobs.Job(ParseId(capture(0)));
      if (!job) throw ApiError(404, "no job " + capture(0));
      return ToJson(*job);
    }
    case ApiAction::kStream:
      // Streams are served by the network layer, so a stream route that reaches this point falls
      // through to a 404.
      break;
  }
  throw ApiError(404, "no such resource");
}

json ApiHandler::Publish(int id, const json& body, const std::string& who, int& status) {
  const PublishRequest request = ParsePublish(body);
  std::error_code error;
  // The error_code overload does not throw; a path that cannot be checked is treated as not a
  // folder.
  if (!std::filesystem::is_directory(request.folder, error)) {
    throw ApiError(400, "'" + request.folder + "' is not a folder");
  }
  // The folder without a trailing separator: its name is the version's root folder.
  std::filesystem::path folder = std::filesystem::path(request.folder).lexically_normal();
  // A trailing separator leaves an empty filename: "C:\Games\Foo\" becomes "C:\Games\Foo", so the
  // name is "Foo".
  if (!folder.has_filename()) folder = folder.parent_path();
  auto game = parts_.catalog.Game(id);
  const bool known = game.has_value();
  // A game not yet in the catalogue is created from the folder name and a default path under
  // D:\Games; a folder with no name, such as a drive root, gives "Game <id>".
  if (!known) {
    game.emplace();
    game->id = id;
    game->name = folder.filename().string();
    if (game->name.empty()) game->name = "Game " + std::to_string(id);
    game->path = "D:\\Games\\" + game->name;
  }
  GameInfo changed = *game;
  if (request.name) changed.name = *request.name;
  if (request.category) changed.category = *request.category;
  if (request.path) changed.path = *request.path;
  if (changed.name.empty()) throw ApiError(400, "the game needs a name");
  CheckListText(changed.name, "the name");
  CheckListText(changed.category, "the category");
  CheckListText(changed.path, "the path");
  // The catalogue is written only for a new game or a changed field.
  if (!known || changed.name != game->name || changed.category != game->category ||
      changed.path != game->path) {
    parts_.catalog.SaveGame(changed);
  }
  Fleet& fleet = parts_.fleet;
  // The callback keeps the fleet by reference and who by copy, and it runs when the job ends.
  const std::int64_t job = parts_.jobs.Start(id, folder, [&fleet, who](const PublishJob& done) {
    EventInfo event;
    event.game = done.game;
    event.who = who;
    if (done.version) {
      event.kind = "publish";
      event.text = "version " + std::to_string(done.version->number) + " published (" +
                   std::to_string(done.version->files) + " files, " +
                   std::to_string(done.version->size) + " bytes)";
    } else {
      event.kind = "publish failed";
      event.text = done.error;
    }
    std::cerr << "publish: game " << done.game << ": " << event.text << "\n";
    // Failures while recording are logged and swallowed, so they never escape from the job's
    // callback.
    try {
      if (done.version) fleet.VersionsChanged();
      fleet.RecordEvent(event);
    } catch (const std::exception& e) {
      std::cerr << "publish: game " << done.game << ": " << e.what() << "\n";
    }
  });
  // 202: the job has only started; its outcome is read through GET of the job id.
  status = 202;
  return {{"job", job}};
}

json ApiHandler::StartRollout(const json& body, const std::string& who) {
  const RolloutRequest request = ParseRollout(body);
  RequireGame(parts_.catalog, request.game);
  // Version 0 means the latest; the number found is pinned in the request so the fleet gets a
  // fixed version and never 0.
  const auto version = request.version == 0
                           ? parts_.catalog.Latest(request.game)
                           : parts_.catalog.VersionByNumber(request.game, request.version);
  if (!version) {
    throw ApiError(404, request.version == 0
                            ? "game " + std::to_string(request.game) + " has no version yet"
                            : "game " + std::to_string(request.game) + " has no version " +
                                  std::to_string(request.version));
  }
  RolloutRequest pinned = request;
  pinned.version = version->number;
  const std::int64_t id = parts_.fleet.StartRollout(pinned, who);
  return {{"id", id}, {"game", request.game}, {"version", version->number}};
}

json ApiHandler::RolloutAction(ApiAction action, std::int64_t id, const std::string& who) {
  const auto rollouts = parts_.fleet.Rollouts();
  // Checked first so an unknown id gives a 404 with a clear message before any fleet call.
  if (std::none_of(rollouts.begin(), rollouts.end(),
                   [id](const RolloutInfo& r) { return r.id == id; })) {
    throw ApiError(404, "no rollout " + std::to_string(id));
  }
  Fleet& fleet = parts_.fleet;
  FleetLookup([&] {
    switch (action) {
      case ApiAction::kPauseRollout:
        fleet.PauseRollout(id, who);
        break;
      case ApiAction::kResumeRollout:
        fleet.ResumeRollout(id, who);
        break;
      case ApiAction::kCancelRollout:
        fleet.CancelRollout(id, who);
        break;
      // Only the four rollout actions reach this switch, so default is the retry.
      default:
        fleet.RetryFailed(id, who);
        break;
    }
  });
  return {{"ok", true}};
}

json ApiHandler::SaveSettingsFrom(const json& body) {
  // The body is merged onto the stored settings, so fields it leaves out keep their values.
  const Settings settings = ApplySettings(LoadSettings(parts_.db), body);
  try {
    SaveSettings(parts_.db, settings);
  } catch (const std::invalid_argument& e) {
    // A validation message may quote the value it rejected, channel key included, so the key is
    // hidden first.
    throw ApiError(400, WithoutKey(e.what(), settings.channel_key));
  }
  // A callback, when set, replaces Fleet::SettingsChanged rather than running alongside it.
  if (parts_.settings_changed) {
    parts_.settings_changed(settings);
  } else {
    parts_.fleet.SettingsChanged();
  }
  return ToJson(settings);
}

}  // namespace ferrow::server
