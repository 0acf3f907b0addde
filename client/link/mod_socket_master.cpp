#include "client/link/mod_socket_master.h"

#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "client/link/c_socket_master.h"
#include "common/failure.h"

namespace ferrow::client {
namespace {

constexpr std::int32_t kFree = -1;

// A routing table: handles and owners; removed entries are marked free and reused.
template <typename Key>
class RouteTable {
 public:
  void Add(Key handle, CSocketMaster* owner) {
    for (auto& entry : entries_) {
      if (entry.free) {
        entry = {handle, owner, false};
        return;
      }
      if (entry.handle == handle) return;  // the existing owner stays
    }
    entries_.push_back({handle, owner, false});
  }
  void Remove(Key handle) {
    for (auto& entry : entries_) {
      if (!entry.free && entry.handle == handle) {
        entry = {static_cast<Key>(kFree), nullptr, true};
        return;
      }
    }
  }
  CSocketMaster* Owner(Key handle) const {
    for (const auto& entry : entries_) {
      if (!entry.free && entry.handle == handle) return entry.owner;
    }
    return nullptr;
  }
  void ChangeOwner(Key handle, CSocketMaster* owner) {
    for (auto& entry : entries_) {
      if (!entry.free && entry.handle == handle) {
        entry.owner = owner;
        return;
      }
    }
  }
  void Clear() { entries_.clear(); }

 private:
  struct Entry {
    Key handle;
    CSocketMaster* owner;
    bool free;
  };
  std::vector<Entry> entries_;
};

struct Layer {
  std::int32_t start_count = 0;
  bool started = false;
  std::unique_ptr<platform::NotificationWindow> window;
  RouteTable<std::int32_t> sockets;
  RouteTable<std::uint32_t> lookups;
  std::optional<std::map<std::int32_t, CSocketMaster*>> registry;
  std::map<std::int32_t, std::unique_ptr<CSocketMaster>> accepts;
};

Layer& State() {
  static Layer layer;
  return layer;
}

// The window's procedure while the dispatcher is attached: routing by handle; unknown
// handles are dropped.
std::intptr_t Dispatch(std::intptr_t hwnd, std::uint32_t message, std::uintptr_t wparam,
                       std::intptr_t lparam) {
  auto& layer = State();
  CSocketMaster* owner = nullptr;
  if (message == platform::kSocketMessage) {
    owner = layer.sockets.Owner(static_cast<std::int32_t>(wparam));
  } else if (message == platform::kLookupMessage) {
    owner = layer.lookups.Owner(static_cast<std::uint32_t>(wparam));
  } else {
    return layer.window ? layer.window->DefaultProcedure(message, wparam, lparam) : 0;
  }
  if (owner != nullptr) owner->WndProc(hwnd, message, wparam, lparam);
  return 0;
}

void AttachDispatcher() {
  if (State().window) State().window->Attach(&Dispatch);
}

void DetachDispatcher() {
  auto& layer = State();
  if (layer.window) layer.window->Detach();
  layer.sockets.Clear();
  layer.lookups.Clear();
}

}  // namespace

std::int32_t InitiateProcesses() {
  auto& layer = State();
  ++layer.start_count;
  if (layer.started) return 0;
  layer.started = true;
  const int result = platform::SocketsStartup();
  if (result != 0) {
    throw Failure(result, GetErrorDescription(result), "modSocketMaster.InitiateProcesses");
  }
  return 0;
}

std::int32_t FinalizeProcesses() {
  auto& layer = State();
  const std::int32_t before = layer.start_count--;
  if (!layer.started || before != 1) return 0;
  if (platform::SocketsCleanup() != 0) {
    const int error = platform::LastSocketError();
    throw Failure(error, GetErrorDescription(error), "modSocketMaster.FinalizeProcesses");
  }
  DetachDispatcher();
  layer.started = false;
  return 0;
}

std::int32_t CreateWinsockMessageWindow() {
  auto& layer = State();
  if (!layer.window) layer.window = platform::NotificationWindow::Create();
  return layer.window ? 0 : kOutOfMemory;
}

std::int32_t DestroyWinsockMessageWindow() {
  auto& layer = State();
  if (!layer.window) return 0;
  if (!layer.window->Destroy()) {
    throw Failure(kOutOfMemory, "Out of memory", "modSocketMaster.DestroyWinsockMessageWindow");
  }
  layer.window.reset();
  return 0;
}

bool RegisterSocket(std::int32_t socket, CSocketMaster* owner, bool select_events) {
  auto& layer = State();
  if (!layer.registry) {
    layer.registry.emplace();
    if (CreateWinsockMessageWindow() == kOutOfMemory) {
      throw Failure(kOutOfMemory, "Out of memory", "modSocketMaster.RegisterSocket");
    }
    AttachDispatcher();
  }
  layer.sockets.Add(socket, owner);
  if (select_events && layer.window->SelectEvents(socket, kSelectedEvents) != 0) {
    RaiseSocketFailure(platform::LastSocketError(), "modSocketMaster.RegisterSocket");
  }
  layer.registry->emplace(socket, owner);
  return true;
}

void UnregisterSocket(std::int32_t socket) {
  auto& layer = State();
  layer.sockets.Remove(socket);
  if (!layer.registry) return;
  layer.registry->erase(socket);
  if (!layer.registry->empty()) return;
  layer.registry.reset();
  DetachDispatcher();
  try {
    DestroyWinsockMessageWindow();
  } catch (...) {
    // A window that cannot be destroyed is left to the end of the process.
  }
}

bool IsSocketRegistered(std::int32_t socket) {
  const auto& registry = State().registry;
  return registry && registry->count(socket) != 0;
}

std::uint32_t ResolveHost(const std::string& host, platform::LookupBuffer& buffer,
                          CSocketMaster* owner) {
  auto& layer = State();
  if (!layer.window) return 0;
  const std::uint32_t lookup = layer.window->StartLookup(host, buffer);
  if (lookup != 0) layer.lookups.Add(lookup, owner);
  return lookup;
}

void UnregisterResolution(std::uint32_t lookup) {
  State().lookups.Remove(lookup);
}

std::int32_t CancelResolution(std::uint32_t lookup) {
  auto& layer = State();
  return layer.window ? layer.window->CancelLookup(lookup) : -1;
}

void RegisterAccept(std::int32_t socket) {
  auto parked = std::make_unique<CSocketMaster>();
  parked->Accept(socket);
  State().accepts[socket] = std::move(parked);
}

bool IsAcceptRegistered(std::int32_t socket) {
  return State().accepts.count(socket) != 0;
}

CSocketMaster* GetAcceptClass(std::int32_t socket) {
  const auto& accepts = State().accepts;
  const auto it = accepts.find(socket);
  return it == accepts.end() ? nullptr : it->second.get();
}

std::unique_ptr<CSocketMaster> TakeAcceptClass(std::int32_t socket) {
  auto& accepts = State().accepts;
  const auto it = accepts.find(socket);
  if (it == accepts.end()) return nullptr;
  auto parked = std::move(it->second);
  accepts.erase(it);
  return parked;
}

void UnregisterAccept(std::int32_t socket) {
  TakeAcceptClass(socket).reset();
}

void ChangeSocketOwner(std::int32_t socket, CSocketMaster* owner) {
  auto& layer = State();
  layer.sockets.ChangeOwner(socket, owner);
  if (layer.registry) {
    if (const auto it = layer.registry->find(socket); it != layer.registry->end()) {
      it->second = owner;
    }
  }
}

std::string GetErrorDescription(std::int32_t number) {
  switch (number) {
    case 10004:
      return "Interrupted function call.";
    case 10013:
      return "Permission denied.";
    case 10014:
      return "Bad address.";
    case 10022:
      return "Invalid argument.";
    case 10024:
      return "Too many open files.";
    case 10035:
      return "Resource temporarily unavailable.";
    case 10036:
      return "Operation now in progress.";
    case 10037:
      return "Operation already in progress.";
    case 10038:
      return "Socket operation on nonsocket.";
    case 10039:
      return "Destination address required.";
    case 10040:
      return "Message too long.";
    case 10041:
      return "Protocol wrong type for socket.";
    case 10042:
      return "Bad protocol option.";
    case 10043:
      return "Protocol not supported.";
    case 10044:
      return "Socket type not supported.";
    case 10045:
      return "Operation not supported.";
    case 10046:
      return "Protocol family not supported.";
    case 10047:
      return "Address family not supported by protocol family.";
    case 10048:
      return "Address already in use.";
    case 10049:
      return "Cannot assign requested address.";
    case 10050:
      return "Network is down.";
    case 10051:
      return "Network is unreachable.";
    case 10052:
      return "Network dropped connection on reset.";
    case 10053:
      return "Software caused connection abort.";
    case 10054:
      return "Connection reset by peer.";
    case 10055:
      return "No buffer space available.";
    case 10056:
      return "Socket is already connected.";
    case 10057:
      return "Socket is not connected.";
    case 10058:
      return "Cannot send after socket shutdown.";
    case 10060:
      return "Connection timed out.";
    case 10061:
      return "Connection refused.";
    case 10065:
      return "No route to host.";
    case 10067:
      return "Too many processes.";
    case 10091:
      return "Network subsystem is unavailable.";
    case 10092:
      return "Winsock.dll version out of range.";
    case 10093:
      return "Successful WSAStartup not yet performed.";
    case 11001:
      return "Host not found.";
    case 11002:
      return "Nonauthoritative host not found.";
    case 11003:
      return "This is a nonrecoverable error.";
    case 11004:
      return "Valid name, no data record of requested type.";
    default:
      return "Unknown error.";
  }
}

void RaiseSocketFailure(std::int32_t number, const std::string& source) {
  throw Failure(number, GetErrorDescription(number), source);
}

std::intptr_t MessageWindowHandle() {
  const auto& window = State().window;
  return window ? window->Handle() : 0;
}

CSocketMaster* SocketTableOwner(std::int32_t socket) {
  return State().sockets.Owner(socket);
}

std::int32_t StartCount() {
  return State().start_count;
}

}  // namespace ferrow::client
