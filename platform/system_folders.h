// The folders the system itself needs, which no game folder may be or lie above.
#pragma once

#include <string>
#include <vector>

namespace ferrow::platform {

// The folders the system needs, in the program's form, asked of the system at each call
// (a profile made since the last call counts too). Windows: the Windows folder, both
// Program Files folders, ProgramData, the folder of the profiles and every profile folder
// the profile list names. Linux: "\", "\etc", "\usr", "\var", "\home", "\root" and "\boot"
// (the rooted form NativePath reads as "/", "/etc" and so on).
std::vector<std::string> SystemFolders();

}  // namespace ferrow::platform
