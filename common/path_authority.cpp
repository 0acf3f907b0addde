#include "common/path_authority.h"

#include "common/app_helpers.h"
#include "platform/fs.h"

namespace ferrow {

GameFolderCheck CheckGameFolder(std::string_view text) {
  GameFolderCheck check;
  const auto refuse = [&](std::string reason) {
    check.reason = std::move(reason);
    return check;
  };
  const std::optional<WindowsPath> path = WindowsPath::Parse(text, &check.reason);
  if (!path) return check;
  if (path->root_kind() == WindowsPath::Root::kShare) return refuse("not on a local drive");
  if (path->components().empty()) return refuse("drive root");
  const std::string folder = path->Text();
  if (platform::IsSameOrAbove(folder, AppPath())) {
    return refuse("the application directory or one of its parents");
  }
  // A link or junction at any level below the root could lead anywhere.
  for (std::size_t count = 1; count <= path->components().size(); ++count) {
    if (platform::IsLink(path->Prefix(count))) {
      return refuse("reached through a link: " + path->Prefix(count));
    }
  }
  check.folder = folder;
  return check;
}

}  // namespace ferrow
