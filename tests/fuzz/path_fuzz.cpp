// The path checks against an oracle. A game folder CheckGameFolder accepts is a folder below
// a drive root, reached through no link, and neither the application directory, nor a
// folder the system needs (/etc, /usr...), nor one of their parents (by text, letter case
// aside, and by identity on disk); a relative path
// IsSafeRelativePath accepts stays below that folder.
// The folder (drive C: is a scratch folder): Ferrow\App is the application directory,
// Link a link to Ferrow, Games\G1 a game folder, Games\ToApp a link to the application
// directory. Input: the folder text, then a relative path (parts, see fuzz_support.h).
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "common/app_helpers.h"
#include "common/path_authority.h"
#include "common/windows_path.h"
#include "platform/fs.h"
#include "platform/text.h"
#include "tests/fuzz/fuzz_support.h"

using namespace ferrow;
namespace fs = std::filesystem;

namespace {

struct Drive {
  std::string root;  // native folder of drive C:
  std::string app;   // native application directory
  Drive() {
    root = fuzz::ScratchFolder() + "/drive";
    app = root + "/Ferrow/App";
    fs::create_directories(app);
    fs::create_directories(root + "/Games/G1");
    fs::create_directory_symlink(root + "/Ferrow", root + "/Link");
    fs::create_directory_symlink(app, root + "/Games/ToApp");
    platform::SetDriveDirectory('C', root);
    SetAppPathForTesting(platform::ProgramPath(app));
  }
};

std::string Upper(std::string text) {
  return platform::UpperCase(text);
}

// True when `folder` names `target` or one of its parents, by text (letter case aside).
bool TextSameOrAbove(const std::string& folder, const std::string& target) {
  const std::string a = Upper(folder);
  const std::string b = Upper(target);
  return a == b || (b.size() > a.size() && b.compare(0, a.size(), a) == 0 &&
                    (a.back() == '/' || b[a.size()] == '/'));
}

// True when `folder` exists and is `target` or one of its parents on disk.
bool SameOrAboveOnDisk(const std::string& folder, const std::string& target) {
  struct stat candidate {};
  if (stat(folder.c_str(), &candidate) != 0) return false;
  for (fs::path dir = fs::canonical(target);; dir = dir.parent_path()) {
    struct stat st {};
    if (stat(dir.c_str(), &st) == 0 && st.st_dev == candidate.st_dev &&
        st.st_ino == candidate.st_ino) {
      return true;
    }
    if (dir == dir.root_path()) return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Drive drive;
  const auto parts = fuzz::Parts(data, size, 2);

  const GameFolderCheck checked = CheckGameFolder(parts[0]);
  if (!checked) {
    FUZZ_EXPECT(!checked.reason.empty(), "a refusal without a reason");
    return 0;
  }
  const std::string& folder = *checked.folder;
  const auto parsed = WindowsPath::Parse(folder);
  FUZZ_EXPECT(parsed && parsed->Text() == folder, "the accepted folder is not canonical");
  FUZZ_EXPECT(parsed->root_kind() != WindowsPath::Root::kShare, "a share was accepted");
  FUZZ_EXPECT(!parsed->components().empty(), "a drive root was accepted");
  for (const std::string& component : parsed->components()) {
    FUZZ_EXPECT(component.find_first_not_of(". ") != std::string::npos,
                "a component of only dots and spaces");
  }
  const std::string native = platform::NativePath(folder);
  FUZZ_EXPECT(!TextSameOrAbove(native, drive.app), "the application directory or above it");
  FUZZ_EXPECT(!SameOrAboveOnDisk(native, drive.app),
              "the application directory or above it, on disk");
  for (const char* needed : {"/etc", "/usr", "/var", "/home", "/root", "/boot"}) {
    FUZZ_EXPECT(!TextSameOrAbove(native, needed) &&
                    !(fs::exists(needed) && SameOrAboveOnDisk(native, needed)),
                "a folder the system needs or above it");
  }
  for (std::size_t count = 1; count <= parsed->components().size(); ++count) {
    std::error_code ec;  // a name the system cannot hold (too long) is no link either
    const auto status = fs::symlink_status(platform::NativePath(parsed->Prefix(count)), ec);
    FUZZ_EXPECT(!fs::is_symlink(status), "reached through a link");
  }

  if (!IsSafeRelativePath(parts[1])) return 0;
  const auto joined = WindowsPath::Parse(folder + "\\" + parts[1]);
  FUZZ_EXPECT(joined.has_value(), "a safe relative path does not parse below the folder");
  FUZZ_EXPECT(joined->components().size() > parsed->components().size() &&
                  joined->Prefix(parsed->components().size()) == folder,
              "a safe relative path leaves the folder");
  FUZZ_EXPECT(!TextSameOrAbove(platform::NativePath(joined->Text()), drive.app),
              "a path below a game folder names the application directory");
  return 0;
}
