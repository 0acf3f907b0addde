/*
 * Turns the server's catalog, fleet, rollout, event, seeder and settings records into the JSON
 * objects the API answers with. There is one ToJson overload per type. IPv4 addresses go through
 * FormatIpv4, and absent optional numbers become null. DumpJson then writes any of these values as
 * compact wire text.
 */
#include "server/api/json_out.h"

#include "server/api/requests.h"

namespace ferrow::server {

using nlohmann::json;

namespace {
// An empty optional becomes JSON null, so the key is still written: a PC with no reported free
// space shows "free_gb": null.
json Optional(const std::optional<double>& value) {
  return value ? json(*value) : json(nullptr);
}
json Profile(const PcProfile& p) {
  return {{"max_speed", p.max_speed}, {"max_task", p.max_task}};
}
}  // namespace

json ToJson(const GameInfo& g) {
  return {{"id", g.id}, {"name", g.name}, {"category", g.category}, {"path", g.path}};
}

json ToJson(const VersionInfo& v) {
  return {{"id", v.id},
          {"game", v.game},
          {"number", v.number},
          {"size", v.size},
          {"files", v.files},
          {"published_at", v.published_at},
          {"info_hash", v.info_hash}};
}

json ToJson(const PcInfo& pc) {
  return {{"address", FormatIpv4(pc.address)},
          {"name", pc.name},
          {"group", pc.group},
          {"last_seen", pc.last_seen},
          {"online", pc.online},
          {"free_gb", Optional(pc.free_gb)},
          {"used_gb", Optional(pc.used_gb)},
          {"current_game", pc.current_game}};
}

json ToJson(const PcGame& c) {
  return {{"pc", FormatIpv4(c.pc)}, {"game", c.game},        {"wanted", c.wanted},
          {"offered", c.offered},   {"pinned", c.pinned},    {"observed", c.observed},
          {"phase", c.phase},       {"percent", c.percent},  {"speed_kbs", c.speed_kbs},
          {"failures", c.failures}, {"retry_at", c.retry_at}};
}

json ToJson(const RolloutTarget& t) {
  switch (t.kind) {
    case RolloutTarget::Kind::kGroup:
      return {{"group", t.group}};
    case RolloutTarget::Kind::kPcs: {
      json pcs = json::array();
      for (std::uint32_t pc : t.pcs) pcs.push_back(FormatIpv4(pc));
      return {{"pcs", pcs}};
    }
    // kAll breaks out of the switch. It, and any kind value the switch does not list, ends at the
    // {"all": true} below.
    case RolloutTarget::Kind::kAll:
      break;
  }
  return {{"all", true}};
}

json ToJson(const RolloutInfo& r) {
  return {{"id", r.id},
          {"game", r.game},
          {"version", r.version},
          {"target", ToJson(r.target)},
          {"from", r.window_start},
          {"until", r.window_end},
          {"created_at", r.created_at},
          {"state", r.state},
          {"done", r.done},
          {"downloading", r.downloading},
          {"waiting", r.waiting},
          {"failed", r.failed}};
}

json ToJson(const EventInfo& e) {
  return {{"id", e.id},     {"time", e.time},
          {"kind", e.kind}, {"pc", e.pc ? json(FormatIpv4(e.pc)) : json(nullptr)},
          {"game", e.game}, {"text", e.text},
          {"who", e.who}};
}

json ToJson(const SeederStats& s) {
  return {{"uploaded", s.uploaded}, {"upload_rate", s.upload_rate}, {"peers", s.peers}};
}

// The channel key itself is never written; "channel_key_set" is true only when the key is
// non-empty.
json ToJson(const Settings& s) {
  return {{"drive_set", s.drive_set},
          {"delete_first", s.delete_first},
          {"peer_port", s.peer_port},
          {"upload_cap", s.upload_cap},
          {"day", Profile(s.day)},
          {"night", Profile(s.night)},
          {"night_from_hour", s.night_from_hour},
          {"night_to_hour", s.night_to_hour},
          {"subnets", s.subnets},
          {"channel_key_set", !s.channel_key.empty()}};
}

}  // namespace ferrow::server

namespace ferrow::server {
std::string DumpJson(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}
}  // namespace ferrow::server
