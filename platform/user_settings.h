// The per-user settings store that other programs keep their settings in, by application,
// section and key.
//
// Windows: the registry key
// HKCU\Software\VB and VBA Program Settings\<application>\<section>, one string value per
// key. Reading looks in the current user's key first (a program started by a service runs
// under the service's account and keeps its settings there), then in that key of the user
// of the active console session (HKEY_USERS\<SID>), where a program the user started keeps
// them.
// Linux: the INI file <config>/program-settings/<application>.ini, section <section>, where
// <config> is $XDG_CONFIG_HOME, else $HOME/.config, else the .config folder of the home
// directory of the user running the program.
#pragma once

#include <string>

namespace ferrow::platform {

// The value of the key; empty when missing or on any failure.
std::string ReadUserSetting(const std::string& application, const std::string& section,
                            const std::string& key);

// Stores the value for the current user; true on success.
bool WriteUserSetting(const std::string& application, const std::string& section,
                      const std::string& key, const std::string& value);

// Removes the key for the current user; true when it is gone afterwards.
bool DeleteUserSetting(const std::string& application, const std::string& section,
                       const std::string& key);

}  // namespace ferrow::platform
