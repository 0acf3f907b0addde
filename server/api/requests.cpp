/*
 * Reads request bodies, path segments and query parameters into the server's request, filter and
 * settings types, raising ApiError 400 through Bad on the first thing that does not read. Small
 * helpers do the typing. Field treats a JSON null as an absent key. Text, Integer, SmallInteger
 * and Boolean accept either the JSON type or a string spelling of it. ReadInt parses a whole
 * string as an integer. The public Parse functions check presence, sign and ranges on top of
 * these.
 */
#include "server/api/requests.h"

#include <boost/asio/ip/address_v4.hpp>
#include <charconv>
#include <limits>

namespace ferrow::server {
namespace {

using nlohmann::json;

[[noreturn]] void Bad(const std::string& message) {
  throw ApiError(400, message);
}

// The whole text must be digits with an optional minus. "12" reads, while "", " 12", "+12", "12x"
// or a value past Int's range gives nullopt.
template <typename Int>
std::optional<Int> ReadInt(std::string_view text) {
  Int value{};
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc{} || ptr != end || text.empty()) return std::nullopt;
  return value;
}

// A key set to null reads as absent, so {"from": null} behaves like leaving from out.
const json* Field(const json& body, const char* key) {
  auto it = body.find(key);
  return it == body.end() || it->is_null() ? nullptr : &*it;
}

std::string Text(const json& value, const std::string& key) {
  if (!value.is_string()) Bad(key + " must be a string");
  return value.get<std::string>();
}

std::optional<std::string> OptionalText(const json& body, const char* key) {
  const json* value = Field(body, key);
  if (!value) return std::nullopt;
  return Text(*value, key);
}

// A JSON float such as 3.0 is refused, and a string is parsed with ReadInt, so "42" reads as 42.
std::int64_t Integer(const json& value, const std::string& key) {
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_string()) {
    if (auto parsed = ReadInt<std::int64_t>(value.get<std::string>())) return *parsed;
  }
  Bad(key + " must be an integer");
}

// Integer reads first, then the value is checked against int's range, so 3000000000 is refused as
// out of range rather than wrapped.
int SmallInteger(const json& value, const std::string& key) {
  const std::int64_t v = Integer(value, key);
  if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) {
    Bad(key + " is out of range");
  }
  return static_cast<int>(v);
}

bool Boolean(const json& value, const std::string& key) {
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_string()) {
    const std::string text = value.get<std::string>();
    if (text == "true" || text == "1" || text == "yes") return true;
    if (text == "false" || text == "0" || text == "no") return false;
  }
  Bad(key + " must be true or false");
}

void ApplyProfile(PcProfile& profile, const std::string& name, const std::string& key,
                  const json& value) {
  if (key == "max_speed") {
    profile.max_speed = SmallInteger(value, name + ".max_speed");
  } else if (key == "max_task") {
    profile.max_task = SmallInteger(value, name + ".max_task");
  } else {
    Bad("unknown setting " + name + "." + key);
  }
}

// Only one level of dotting is understood. "day.max_speed" reaches ApplyProfile with key
// "max_speed", while "day.max_speed.x" is refused as unknown setting day.max_speed.x.
void ApplySetting(Settings& s, const std::string& key, const json& value) {
  if (const auto dot = key.find('.'); dot != std::string::npos) {
    const std::string head = key.substr(0, dot);
    if (head != "day" && head != "night") Bad("unknown setting " + key);
    ApplyProfile(head == "day" ? s.day : s.night, head, key.substr(dot + 1), value);
  } else if (key == "day" || key == "night") {
    if (!value.is_object()) Bad(key + " must be an object");
    for (const auto& [k, v] : value.items())
      ApplyProfile(key == "day" ? s.day : s.night, key, k, v);
  } else if (key == "drive_set") {
    s.drive_set = Text(value, key);
  } else if (key == "delete_first") {
    s.delete_first = Boolean(value, key);
  } else if (key == "peer_port") {
    s.peer_port = SmallInteger(value, key);
  } else if (key == "upload_cap") {
    s.upload_cap = Integer(value, key);
  } else if (key == "night_from_hour") {
    s.night_from_hour = SmallInteger(value, key);
  } else if (key == "night_to_hour") {
    s.night_to_hour = SmallInteger(value, key);
  } else if (key == "subnets") {
    s.subnets.clear();
    if (value.is_string()) {
      std::string_view rest = value.get_ref<const std::string&>();
      while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        if (auto item = rest.substr(0, comma); !item.empty()) s.subnets.emplace_back(item);
        rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
      }
    } else if (value.is_array()) {
      for (const json& item : value) s.subnets.push_back(Text(item, "each subnet"));
    } else {
      Bad("subnets must be a list");
    }
  } else if (key == "channel_key") {
    s.channel_key = Text(value, key);
  } else {
    Bad("unknown setting " + key);
  }
}

}  // namespace

json ParseBody(std::string_view body) {
  // A body of only spaces, tabs and line ends counts as empty and reads as {}.
  if (body.find_first_not_of(" \t\r\n") == std::string_view::npos) return json::object();
  // Parsing without exceptions yields a discarded value on a syntax error, which becomes a 400
  // here.
  json parsed = json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) Bad("the body is not valid JSON");
  if (!parsed.is_object()) Bad("the body must be a JSON object");
  return parsed;
}

int ParseGameId(std::string_view text) {
  const auto id = ReadInt<int>(text);
  // Zero and negatives are refused, and the echoed text is cut to 40 characters.
  if (!id || *id <= 0) Bad("bad game id '" + std::string(text.substr(0, 40)) + "'");
  return *id;
}

std::int64_t ParseId(std::string_view text) {
  const auto id = ReadInt<std::int64_t>(text);
  if (!id || *id <= 0) Bad("bad id '" + std::string(text.substr(0, 40)) + "'");
  return *id;
}

std::uint32_t ParseIpv4(std::string_view text) {
  boost::system::error_code error;
  const auto address = boost::asio::ip::make_address_v4(std::string(text), error);
  if (error) Bad("bad IPv4 address '" + std::string(text.substr(0, 40)) + "'");
  return address.to_uint();
}

std::string FormatIpv4(std::uint32_t address) {
  return boost::asio::ip::address_v4(address).to_string();
}

PublishRequest ParsePublish(const json& body) {
  PublishRequest request;
  const auto folder = OptionalText(body, "folder");
  // The empty check comes first because front() below needs at least one character.
  if (!folder || folder->empty()) Bad("folder is required");
  if (folder->find('\0') != std::string::npos || folder->front() != '/') {
    Bad("folder must be an absolute path");
  }
  request.folder = *folder;
  request.name = OptionalText(body, "name");
  request.category = OptionalText(body, "category");
  request.path = OptionalText(body, "path");
  return request;
}

RolloutRequest ParseRollout(const json& body) {
  RolloutRequest request;
  const json* game = Field(body, "game");
  if (!game) Bad("game is required");
  request.game = SmallInteger(*game, "game");
  if (request.game <= 0) Bad("bad game id");
  if (const json* version = Field(body, "version")) {
    // "latest" is stored as version 0, the same as a literal 0.
    if (version->is_string() && version->get<std::string>() == "latest") {
      request.version = 0;
    } else {
      request.version = SmallInteger(*version, "version");
      if (request.version < 0) Bad("bad version number");
    }
  }
  const json* target = Field(body, "target");
  if (!target || !target->is_object()) Bad("target must be {all}, {group} or {pcs}");
  // Keys are tried in the order pcs, group, all, so a target carrying several takes the first;
  // {"all": false} or {} is refused.
  if (const json* pcs = Field(*target, "pcs")) {
    if (!pcs->is_array() || pcs->empty()) Bad("target.pcs must be a list of addresses");
    request.target.kind = RolloutTarget::Kind::kPcs;
    for (const json& pc : *pcs) request.target.pcs.push_back(ParseIpv4(Text(pc, "each pc")));
  } else if (const json* group = Field(*target, "group")) {
    request.target.kind = RolloutTarget::Kind::kGroup;
    request.target.group = Text(*group, "target.group");
  } else if (const json* all = Field(*target, "all"); all && Boolean(*all, "target.all")) {
    request.target.kind = RolloutTarget::Kind::kAll;
  } else {
    Bad("target must be {all}, {group} or {pcs}");
  }
  if (const json* from = Field(body, "from")) request.window_start = Integer(*from, "from");
  if (const json* until = Field(body, "until")) request.window_end = Integer(*until, "until");
  if (request.window_start < 0 || request.window_end < 0) Bad("bad window");
  // An until of 0 is accepted whatever from is. Otherwise until must be later: from 100 until 100
  // is refused, from 100 until 101 accepted.
  if (request.window_end != 0 && request.window_end <= request.window_start) {
    Bad("the window ends before it starts");
  }
  return request;
}

PcUpdate ParsePcUpdate(const json& body) {
  // Every key is checked before any is read, so {"name": "a", "owner": "b"} fails as a whole with
  // unknown field owner.
  for (const auto& [key, value] : body.items()) {
    if (key != "name" && key != "group") Bad("unknown field " + key);
  }
  return PcUpdate{OptionalText(body, "name"), OptionalText(body, "group")};
}

int ParseStopTask(const json& body) {
  const json* game = Field(body, "game");
  if (!game) Bad("game is required");
  const int id = SmallInteger(*game, "game");
  if (id <= 0) Bad("bad game id");
  return id;
}

// The settings are taken by value and changed in place, so a key that fails midway leaves the
// caller's copy untouched. Keys are applied in the object's iteration order.
Settings ApplySettings(Settings settings, const json& body) {
  for (const auto& [key, value] : body.items()) ApplySetting(settings, key, value);
  return settings;
}

EventFilter ParseEventQuery(const std::map<std::string, std::string>& query) {
  EventFilter filter;
  for (const auto& [key, value] : query) {
    // An empty parameter is skipped, so "?pc=&game=5" filters only by game.
    if (value.empty()) continue;
    if (key == "pc") {
      filter.pc = ParseIpv4(value);
    } else if (key == "game") {
      filter.game = ParseGameId(value);
    } else if (key == "kind") {
      filter.kind = value;
    } else if (key == "after") {
      const auto after = ReadInt<std::int64_t>(value);
      if (!after || *after < 0) Bad("bad after");
      filter.after_id = *after;
    } else if (key == "limit") {
      const auto limit = ReadInt<int>(value);
      if (!limit || *limit <= 0 || *limit > 1000) Bad("limit must be 1..1000");
      filter.limit = *limit;
    } else {
      Bad("unknown parameter " + key);
    }
  }
  return filter;
}

}  // namespace ferrow::server
