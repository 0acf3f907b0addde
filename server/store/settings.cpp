/*
 * Stores Settings as key/text rows. Fields maps each key to a pair of functions: one writes the
 * value as text, the other reads it back with range checks. LoadSettings starts from defaults and
 * applies every known row that reads cleanly, ignoring unknown keys and bad values. SaveSettings
 * first proves every value survives a round trip, then writes all keys in one transaction.
 * ParseSubnet turns CIDR text into an inclusive range of host addresses.
 */
#include "server/store/settings.h"

#include <boost/asio/ip/address_v4.hpp>
#include <charconv>
#include <functional>
#include <map>
#include <stdexcept>

#include "protocol/sync_list_writer.h"

namespace ferrow::server {

namespace {

constexpr int kWidestPrefix = 16;  // a /16 is 65536 addresses: one sweep, paced, in minutes

void CreateTable(Database& db) {
  db.Exec("CREATE TABLE IF NOT EXISTS settings (key TEXT PRIMARY KEY, value TEXT NOT NULL)");
}

std::optional<std::int64_t> ParseNumber(std::string_view text) {
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Only a whole signed decimal is accepted: "12a", " 12" and "+12" all fail.
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
    return std::nullopt;
  }
  return value;
}

std::vector<std::string> SplitList(const std::string& text) {
  std::vector<std::string> items;
  std::string item;
  // The appended comma flushes the last item. Commas and spaces both separate, and empty items are
  // dropped: "a, b,,c" gives a, b, c.
  for (const char c : text + ",") {
    if (c == ',' || c == ' ') {
      if (!item.empty()) items.push_back(item);
      item.clear();
    } else {
      item += c;
    }
  }
  return items;
}

std::string JoinList(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items) text += (text.empty() ? "" : ",") + item;
  return text;
}

bool IsLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// One row of the table: its text form, and how it is read back.
struct Field {
  std::function<std::string(const Settings&)> write;
  std::function<bool(Settings&, const std::string&)> read;  // false: the text is no value
};

// Bounds are inclusive and checked before the narrowing cast, so for bounds that fit an int the
// member only ever receives an in-range value.
Field Number(int Settings::*member, std::int64_t low, std::int64_t high) {
  return {[member](const Settings& s) { return std::to_string(s.*member); },
          [member, low, high](Settings& s, const std::string& text) {
            const auto value = ParseNumber(text);
            if (!value || *value < low || *value > high) return false;
            s.*member = static_cast<int>(*value);
            return true;
          }};
}

// The nested pointer first selects the day or night profile inside Settings, then the field inside
// that profile; the lower bound is always 0.
Field ProfileNumber(PcProfile Settings::*profile, int PcProfile::*member, std::int64_t high) {
  return {[=](const Settings& s) { return std::to_string(s.*profile.*member); },
          [=](Settings& s, const std::string& text) {
            const auto value = ParseNumber(text);
            if (!value || *value < 0 || *value > high) return false;
            s.*profile.*member = static_cast<int>(*value);
            return true;
          }};
}

const std::map<std::string, Field>& Fields() {
  static const std::map<std::string, Field> fields = {
      {"drive_set",
       {[](const Settings& s) { return s.drive_set; },
        [](Settings& s, const std::string& text) {
          // The value must end in a letter. '|', CR, LF and NUL are refused, because a drive set
          // comes back inside '|'-separated report lines.
          if (text.empty() || !IsLetter(text.back())) return false;
          if (text.find_first_of(std::string("|\r\n\0", 4)) != std::string::npos) return false;
          s.drive_set = text;
          return true;
        }}},
      {"delete_first",
       {[](const Settings& s) { return std::string(s.delete_first ? "true" : "false"); },
        [](Settings& s, const std::string& text) {
          // Only the exact lower-case words are accepted.
          if (text != "true" && text != "false") return false;
          s.delete_first = text == "true";
          return true;
        }}},
      {"peer_port", Number(&Settings::peer_port, 1, protocol::kMaxPeerPort)},
      {"upload_cap",
       {[](const Settings& s) { return std::to_string(s.upload_cap); },
        [](Settings& s, const std::string& text) {
          const auto value = ParseNumber(text);
          // There is no upper bound; 0 stays allowed.
          if (!value || *value < 0) return false;
          s.upload_cap = *value;
          return true;
        }}},
      // MAXSPEED is multiplied by 128 in a 32-bit number on the PC.
      {"day_max_speed", ProfileNumber(&Settings::day, &PcProfile::max_speed, 16'000'000)},
      {"day_max_task", ProfileNumber(&Settings::day, &PcProfile::max_task, 1000)},
      {"night_max_speed", ProfileNumber(&Settings::night, &PcProfile::max_speed, 16'000'000)},
      {"night_max_task", ProfileNumber(&Settings::night, &PcProfile::max_task, 1000)},
      {"night_from_hour", Number(&Settings::night_from_hour, 0, 23)},
      {"night_to_hour", Number(&Settings::night_to_hour, 0, 23)},
      {"subnets",
       {[](const Settings& s) { return JoinList(s.subnets); },
        [](Settings& s, const std::string& text) {
          // One bad entry rejects the whole list. Empty text gives an empty list, which is
          // accepted.
          std::vector<std::string> subnets = SplitList(text);
          for (const std::string& subnet : subnets) {
            if (!ParseSubnet(subnet)) return false;
          }
          s.subnets = std::move(subnets);
          return true;
        }}},
      {"channel_key",
       {[](const Settings& s) { return s.channel_key; },
        [](Settings& s, const std::string& text) {
          // Any text is accepted, including an empty one.
          s.channel_key = text;
          return true;
        }}},
  };
  return fields;
}

}  // namespace

std::optional<Subnet> ParseSubnet(std::string_view text) {
  const std::size_t slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  boost::system::error_code error;
  const auto address = boost::asio::ip::make_address_v4(std::string(text.substr(0, slash)), error);
  const auto prefix = ParseNumber(text.substr(slash + 1));
  // Prefixes narrower than kWidestPrefix, or longer than 32, are refused.
  if (error || !prefix || *prefix < kWidestPrefix || *prefix > 32) return std::nullopt;
  const std::uint32_t mask =
      *prefix == 32 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> static_cast<int>(*prefix));
  Subnet subnet;
  subnet.first = address.to_uint() & mask;
  subnet.last = subnet.first | ~mask;
  if (*prefix < 31) {
    ++subnet.first;
    --subnet.last;
  }
  return subnet;
}

Settings LoadSettings(Database& db) {
  CreateTable(db);
  Settings settings;
  auto rows = db.Prepare("SELECT key, value FROM settings");
  while (rows.Step()) {
    const auto field = Fields().find(rows.Text(0));
    if (field == Fields().end()) continue;
    // Reading into a copy keeps a rejected value from touching the settings built so far.
    Settings read = settings;
    if (field->second.read(read, rows.Text(1))) settings = std::move(read);
  }
  return settings;
}

void SaveSettings(Database& db, const Settings& settings) {
  // Each value is checked by reading back its own text, so that what is saved always loads.
  for (const auto& [key, field] : Fields()) {
    Settings check;
    // Each value is read back into a default Settings, so a check never depends on the other
    // fields.
    if (!field.read(check, field.write(settings))) {
      throw std::invalid_argument("setting " + key + " out of range: " + field.write(settings));
    }
  }
  CreateTable(db);
  // All keys are written or none; an exception before Commit rolls everything back.
  Transaction transaction(db);
  auto save = db.Prepare("INSERT OR REPLACE INTO settings (key, value) VALUES (?1, ?2)");
  for (const auto& [key, field] : Fields()) {
    save.Bind(1, key).Bind(2, field.write(settings)).Run();
    // The reset lets the same insert run again for the next key, with fresh bindings.
    save.Reset();
  }
  transaction.Commit();
}

}  // namespace ferrow::server
