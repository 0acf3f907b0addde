/*
 * Tests turning request text into typed values: bodies, rollout requests, settings updates and
 * event queries, plus the JSON written back. Each refusal is an ApiError whose status, 400 in
 * every refused case here, StatusOf extracts so table rows compare with one line.
 */
#include "server/api/requests.h"

#include <gtest/gtest.h>

#include "server/api/json_out.h"

namespace ferrow::server {
namespace {

using nlohmann::json;

// Runs `read` and returns the status of the ApiError it raised (0: none).
template <typename F>
int StatusOf(F&& read) {
  // Other exception types are not caught and fail the test themselves.
  try {
    read();
  } catch (const ApiError& e) {
    return e.status();
  }
  return 0;
}

TEST(ParseBody, TakesObjectsAndAnEmptyBodyOnly) {
  // Empty or whitespace-only bodies read as an empty object, not as an error.
  EXPECT_EQ(ParseBody(""), json::object());
  EXPECT_EQ(ParseBody(" \r\n"), json::object());
  EXPECT_EQ(ParseBody(R"({"a":1})")["a"], 1);
  // Anything not a JSON object is refused, whether malformed, a bare array, string, number, null,
  // or a byte that is not UTF-8.
  for (const char* body : {"{", "[1]", "\"text\"", "3", "{\"a\":}", "\xff", "null"}) {
    SCOPED_TRACE(body);
    EXPECT_EQ(StatusOf([&] { ParseBody(body); }), 400);
  }
}

TEST(ParseRollout, ReadsTheTargetAndWindow) {
  RolloutRequest r = ParseRollout(json::parse(
      R"({"game":4,"version":"latest","target":{"pcs":["10.0.0.2","10.0.0.3"]},"from":100,"until":200})"));
  EXPECT_EQ(r.game, 4);
  // "latest" is read as version 0.
  EXPECT_EQ(r.version, 0);
  EXPECT_EQ(r.target.kind, RolloutTarget::Kind::kPcs);
  // Each dotted address becomes one 32-bit number with the first octet in the high byte, as the
  // expected values show.
  EXPECT_EQ(r.target.pcs, (std::vector<std::uint32_t>{0x0A000002, 0x0A000003}));
  EXPECT_EQ(r.window_start, 100);
  EXPECT_EQ(r.window_end, 200);
  // game may also arrive as a numeric string, and a group target is kept by name.
  r = ParseRollout(json::parse(R"({"game":"4","version":2,"target":{"group":"vip"}})"));
  EXPECT_EQ(r.version, 2);
  EXPECT_EQ(r.target.group, "vip");
  EXPECT_EQ(ParseRollout(json::parse(R"({"game":4,"target":{"all":true}})")).target.kind,
            RolloutTarget::Kind::kAll);
}

TEST(ParseRollout, RefusesWhatDoesNotRead) {
  // Refused: a missing or zero game, a missing, empty or false target, an octet above 255, pcs
  // given as a string, a negative or unknown version word, a window ending before it starts, and a
  // game too large for the field.
  for (const char* body : {
           R"({"target":{"all":true}})",
           R"({"game":0,"target":{"all":true}})",
           R"({"game":4})",
           R"({"game":4,"target":{}})",
           R"({"game":4,"target":{"all":false}})",
           R"({"game":4,"target":{"pcs":[]}})",
           R"({"game":4,"target":{"pcs":["10.0.0.300"]}})",
           R"({"game":4,"target":{"pcs":"10.0.0.3"}})",
           R"({"game":4,"version":-1,"target":{"all":true}})",
           R"({"game":4,"version":"newest","target":{"all":true}})",
           R"({"game":4,"target":{"all":true},"from":200,"until":100})",
           R"({"game":99999999999,"target":{"all":true}})",
       }) {
    SCOPED_TRACE(body);
    EXPECT_EQ(StatusOf([&] { ParseRollout(json::parse(body)); }), 400);
  }
}

TEST(ApplySettings, TakesTypedAndTextValuesAndRefusesUnknownKeys) {
  // Values may be text to be converted ("12000", "true"), dotted keys or nested objects reach the
  // day and night limits, and a comma-separated string fills the subnet list.
  const Settings s = ApplySettings(
      Settings{}, json::parse(R"({"peer_port":"12000","delete_first":"true","day.max_speed":"8",
                                  "night":{"max_task":0},"subnets":"10.0.0.0/24,10.0.1.0/24",
                                  "channel_key":"k","upload_cap":5})"));
  EXPECT_EQ(s.peer_port, 12000);
  EXPECT_TRUE(s.delete_first);
  EXPECT_EQ(s.day.max_speed, 8);
  EXPECT_EQ(s.night.max_task, 0);
  EXPECT_EQ(s.subnets, (std::vector<std::string>{"10.0.0.0/24", "10.0.1.0/24"}));
  EXPECT_EQ(s.upload_cap, 5);
  // Unknown keys at either level, text that does not convert, fractions, a wrong JSON type and a
  // port of 2^32 are all refused.
  for (const char* body : {R"({"colour":1})", R"({"day.colour":1})", R"({"peer_port":"x"})",
                           R"({"peer_port":1.5})", R"({"delete_first":"maybe"})", R"({"day":3})",
                           R"({"subnets":4})", R"({"peer_port":4294967296})"}) {
    SCOPED_TRACE(body);
    EXPECT_EQ(StatusOf([&] { ApplySettings(Settings{}, json::parse(body)); }), 400);
  }
}

TEST(SettingsJson, ShowsWhetherAKeyIsSetButNeverTheKey) {
  Settings s;
  s.channel_key = "secret-key-123";
  // Checked on the dumped text, so the key cannot hide in any field of the JSON.
  const std::string text = DumpJson(ToJson(s));
  EXPECT_EQ(text.find("secret-key-123"), std::string::npos);
  EXPECT_TRUE(ToJson(s)["channel_key_set"].get<bool>());
}

TEST(ParseEventQuery, ReadsTheFilter) {
  const EventFilter f = ParseEventQuery({{"pc", "10.0.0.9"}, {"game", "3"}, {"after", "12"}});
  EXPECT_EQ(f.pc, 0x0A000009u);
  EXPECT_EQ(f.game, 3);
  EXPECT_EQ(f.after_id, 12);
  for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
           {"pc", "x"}, {"game", "-1"}, {"after", "z"}, {"limit", "0"}, {"colour", "1"}}) {
    SCOPED_TRACE(key + "=" + value);
    EXPECT_EQ(StatusOf([&] { ParseEventQuery({{key, value}}); }), 400);
  }
}

TEST(DumpJson, ReplacesBytesThatAreNotUtf8) {
  // The stray byte becomes the three-byte UTF-8 replacement character rather than an error or
  // invalid output.
  EXPECT_EQ(DumpJson(json{{"name", "a\xff"}}), "{\"name\":\"a\xEF\xBF\xBD\"}");
}

}  // namespace
}  // namespace ferrow::server
