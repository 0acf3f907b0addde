// Dravik: the folder-deletion library, loaded by name by the client.
//
//   DeleteFolder(path_address)  starts deleting a folder with everything in it on a worker
//                               thread and returns at once. `path_address` is the address of
//                               a variable that holds the address of the NUL-terminated
//                               UTF-16 path (the program's form: "D:\Games\X").
//   DeleteFolderState()         2 while a deletion is pending or running; afterwards
//                               non-zero (1) when the last deletion ended well, 0 when it
//                               failed. 1 before the first deletion.
//
// Deletions are permanent and never follow a symbolic link or junction out of the folder
// (the link itself is removed). A DeleteFolder made while another deletion runs is queued
// behind it; the state stays 2 until the queue is empty and then tells the outcome of the
// last one queued. Refused without touching anything (state 0): a missing path, a path that
// is not a game folder (CheckGameFolder: a drive root, a relative path, a ".." component,
// the application directory or one of its parents, a folder reached through a link...), a
// path that is not a folder.
#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "common/path_authority.h"
#include "platform/config.h"
#include "platform/folder_delete.h"
#include "platform/fs.h"
#include "platform/text.h"

#if FERROW_WINDOWS
#define DRAVIK_EXPORT extern "C" __declspec(dllexport)
#else
#define DRAVIK_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace ferrow::dravik {
namespace {

constexpr std::int32_t kFailed = 0;
constexpr std::int32_t kSucceeded = 1;
constexpr std::int32_t kRunning = 2;

struct Deletions {
  std::mutex mutex;
  std::deque<std::string> queue;  // paths waiting, in the order they were given
  bool worker = false;            // a worker thread is draining the queue
  std::atomic<std::int32_t> state{kSucceeded};
};

// Never destroyed: a worker may still run while the process ends.
Deletions& Shared() {
  static auto* deletions = new Deletions;
  return *deletions;
}

// An object of this library: its address names the library to keep loaded.
const char kAnchor = 0;

bool DeleteOne(const std::string& path) {
  try {
    const GameFolderCheck checked = CheckGameFolder(path);
    return checked && platform::DeleteFolderTree(*checked.folder);
  } catch (...) {
    return false;
  }
}

void DrainQueue() {
  Deletions& shared = Shared();
  for (;;) {
    std::string path;
    {
      std::lock_guard lock(shared.mutex);
      path = std::move(shared.queue.front());
      shared.queue.pop_front();
    }
    const bool ok = DeleteOne(path);
    std::lock_guard lock(shared.mutex);
    if (shared.queue.empty()) {
      shared.state = ok ? kSucceeded : kFailed;
      shared.worker = false;
      return;
    }
  }
}

std::string PathText(const char16_t* const* path_address) {
  if (!path_address || !*path_address) return {};
  return platform::Utf16ToUtf8(std::u16string_view(*path_address));
}

}  // namespace
}  // namespace ferrow::dravik

DRAVIK_EXPORT void DeleteFolder(const char16_t* const* path_address) {
  using namespace ferrow::dravik;
  Deletions& shared = Shared();
  try {
    std::string path = PathText(path_address);  // copied: the caller's text may go now
    std::lock_guard lock(shared.mutex);
    shared.queue.push_back(std::move(path));
    shared.state = kRunning;
    if (shared.worker) return;
    // The worker may outlive the caller's handle on this library: keep it loaded.
    ferrow::platform::PinLoadedModule(&kAnchor);
    std::thread(DrainQueue).detach();
    shared.worker = true;
  } catch (...) {
    // No thread could be started (or no memory): nothing runs, the deletion failed.
    std::lock_guard lock(shared.mutex);
    if (!shared.worker) {
      shared.queue.clear();
      shared.state = kFailed;
    }
  }
}

DRAVIK_EXPORT std::int32_t DeleteFolderState() {
  return ferrow::dravik::Shared().state.load();
}
