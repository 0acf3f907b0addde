/*
 * Reads, writes and clears per-user settings kept in one INI file per application under the user's
 * configuration folder. ConfigFolder finds that folder, SettingsFile builds the file path from it,
 * and the profile functions do the reading and writing. When no folder can be found or the
 * application name is unusable, reads give an empty value and writes fail.
 */
#include "platform/user_settings.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "platform/fs.h"
#include "platform/profile.h"

namespace ferrow::platform {
namespace {

std::string ConfigFolder() {
  // Checks XDG_CONFIG_HOME, then HOME plus "/.config", then the password database's home folder;
  // values that are not absolute paths are skipped.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && *xdg == '/') return xdg;
  if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/') {
    return std::string(home) + "/.config";
  }
  if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr) {
    return std::string(pw->pw_dir) + "/.config";
  }
  return {};
}

// The settings file in the program's form; empty when there is no home for it.
std::string SettingsFile(const std::string& application) {
  const std::string config = ConfigFolder();
  // A name containing a slash or backslash is refused, so the file always lies directly in
  // program-settings.
  if (config.empty() || application.find_first_of("/\\") != std::string::npos) return {};
  return ProgramPath(config + "/program-settings/" + application + ".ini");
}

}  // namespace

std::string ReadUserSetting(const std::string& application, const std::string& section,
                            const std::string& key) {
  const std::string file = SettingsFile(application);
  if (file.empty()) return {};
  std::string value;
  // Values are capped at 65535 UTF-16 units.
  ProfileString(file, section, key, "", 65536, value);
  return value;
}

bool WriteUserSetting(const std::string& application, const std::string& section,
                      const std::string& key, const std::string& value) {
  const std::string file = SettingsFile(application);
  if (file.empty()) return false;
  std::error_code ec;
  // Errors from creating the folder are ignored, and WriteProfileText's result alone decides
  // success.
  std::filesystem::create_directories(std::filesystem::path(NativePath(file)).parent_path(), ec);
  return WriteProfileText(file, section, key, value);
}

// A key that already reads as empty counts as deleted; otherwise it is kept, but with an empty
// value.
bool DeleteUserSetting(const std::string& application, const std::string& section,
                       const std::string& key) {
  // An empty value reads as missing.
  return ReadUserSetting(application, section, key).empty() ||
         WriteUserSetting(application, section, key, "");
}

}  // namespace ferrow::platform
