/*
 * Builds the command strings sent to PCs from settings, profiles and list bytes; each function
 * only returns text and sends nothing.
 */
#include "server/fleet/commands.h"

#include "platform/content_hash.h"

namespace ferrow::server {

namespace {

std::string DriveLetter(const std::string& drive_set) {
  // The last character of the drive setting; an empty setting gives an empty letter.
  return drive_set.empty() ? std::string() : drive_set.substr(drive_set.size() - 1);
}

}  // namespace

std::string DownlistCommand(const std::string& list_bytes, bool keyed) {
  if (!keyed) return "downlist";
  platform::Sha256 hash;
  hash.Update(list_bytes.data(), list_bytes.size());
  // The PC can compare this digest with the list it fetches.
  return "downlist|" + hash.FinishHex();
}

std::string StopTaskCommand(const std::vector<int>& games) {
  std::string text = "stoptask||||";
  for (const int game : games) text += std::to_string(game) + "\r\n";
  return text;
}

std::string P2pInfoCommand(const PcProfile& profile) {
  return "p2pinfo|" + std::to_string(profile.max_task) + "|" + std::to_string(profile.max_speed);
}

std::string ClientStateCommand(const std::string& drive_set) {
  return "getclientstate|free|space|" + DriveLetter(drive_set);
}

std::string DelGameCommand(const std::string& drive_set, const std::string& path) {
  // The path's first character is dropped and the letter is put in its place: letter "E" and path
  // "C:\X" give "delgame|E:\X". An empty path gives the letter alone.
  return "delgame|" + DriveLetter(drive_set) + (path.empty() ? std::string() : path.substr(1));
}

}  // namespace ferrow::server
