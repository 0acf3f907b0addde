/*
 * Runs the program as a Windows service, and also installs, updates, removes and logs for it.
 * RunAsService starts the service control dispatcher on a thread of its own while the calling
 * thread runs its event loop. ServiceMain and ControlHandler run on the dispatcher's threads and
 * reach the loop only through the global running state, posting on_start and on_stop onto it. When
 * the loop quits, its exit code is stored and loop_done is set, which lets ServiceMain report the
 * stop and the dispatcher return.
 */
#include "platform/service.h"

#include <windows.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/access.h"
#include "platform/event_loop.h"
#include "platform/win32/registry.h"
#include "platform/win32/wide.h"

namespace ferrow::platform {
namespace {

// The system allocates the message buffer, which is freed here. Trailing CR and LF are dropped,
// and an empty message becomes "System error " followed by the decimal code.
std::string SystemErrorText(DWORD error) {
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring message = n > 0 && text != nullptr ? std::wstring(text, n) : std::wstring();
  if (text != nullptr) LocalFree(text);
  while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r')) {
    message.pop_back();
  }
  return message.empty() ? "System error " + std::to_string(error) : Narrow(message);
}

// Closes the service-manager handle it holds on scope exit; InstallService replaces handle after
// construction.
struct ScHandle {
  SC_HANDLE handle;
  explicit ScHandle(SC_HANDLE h) : handle(h) {}
  ScHandle(const ScHandle&) = delete;
  ScHandle& operator=(const ScHandle&) = delete;
  ~ScHandle() {
    if (handle != nullptr) CloseServiceHandle(handle);
  }
};

// What the service manager's threads share with the loop thread during one service run.
struct Running {
  std::wstring name;
  EventLoop* loop = nullptr;
  ServiceRequests* requests = nullptr;
  SERVICE_STATUS_HANDLE status_handle = nullptr;
  HANDLE loop_done = nullptr;  // set once the loop has quit
  int exit_code = 0;           // the loop's quit code, written before loop_done is set
  std::atomic<bool> registered{false};
};
// Points at RunAsService's local state only from before the dispatcher starts until after it is
// joined; the handlers below read it unchecked.
Running* running = nullptr;

void Report(DWORD state, DWORD wait_hint, int exit_code = 0) {
  // Grows by one on each stop-pending report, so successive reports during a slow stop show
  // progress.
  static DWORD checkpoint = 0;
  SERVICE_STATUS status{};
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = state;
  status.dwControlsAccepted =
      state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
  // A non-zero code is reported as a service-specific error carrying it: 3 gives
  // ERROR_SERVICE_SPECIFIC_ERROR with 3, while 0 gives NO_ERROR.
  status.dwWin32ExitCode = exit_code == 0 ? NO_ERROR : ERROR_SERVICE_SPECIFIC_ERROR;
  status.dwServiceSpecificExitCode = static_cast<DWORD>(exit_code);
  status.dwCheckPoint = state == SERVICE_STOP_PENDING ? ++checkpoint : 0;
  status.dwWaitHint = wait_hint;
  SetServiceStatus(running->status_handle, &status);
}

// Runs on a service manager thread. A stop or shutdown is reported as pending and on_stop is
// posted to the loop, so it runs on the loop thread; the stopped state is reported later by
// ServiceMain.
DWORD WINAPI ControlHandler(DWORD control, DWORD, LPVOID, LPVOID) {
  switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
      // Room for the close request and its grace period before everything is killed.
      Report(SERVICE_STOP_PENDING, 30000);
      running->loop->Post([] {
        if (running->requests->on_stop) running->requests->on_stop();
      });
      return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE:
      return NO_ERROR;
    default:
      return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

// Called by the dispatcher on its own thread. It stays inside until the loop has quit, so the stop
// report comes after the loop's last work.
void WINAPI ServiceMain(DWORD, LPWSTR*) {
  running->status_handle =
      RegisterServiceCtrlHandlerExW(running->name.c_str(), &ControlHandler, nullptr);
  if (running->status_handle == nullptr) {
    // Without a status handle nothing can be reported, so the loop ends with code 1 and
    // RunAsService winds down.
    running->loop->Quit(1);
    return;
  }
  running->registered = true;
  // The start is answered as successful at once; the programs start afterwards.
  Report(SERVICE_RUNNING, 0);
  running->loop->Post([] {
    if (running->requests->on_start) running->requests->on_start();
  });
  // Blocks this thread until RunAsService sets loop_done; exit_code is already stored by then.
  WaitForSingleObject(running->loop_done, INFINITE);
  Report(SERVICE_STOPPED, 0, running->exit_code);
}

// Restarts after failures, and a stop with a non-zero exit code counts as one too.
bool SetRecovery(SC_HANDLE service, const ServiceRecovery& recovery) {
  // Each delay becomes one restart action in order: delays {1000, 60000} restart after 1000 ms on
  // the first failure and after 60000 ms on the second.
  std::vector<SC_ACTION> actions;
  for (const std::uint32_t delay : recovery.restart_delays_ms) {
    actions.push_back({SC_ACTION_RESTART, delay});
  }
  SERVICE_FAILURE_ACTIONSW failure{};
  failure.dwResetPeriod = recovery.reset_after_s;
  failure.cActions = static_cast<DWORD>(actions.size());
  failure.lpsaActions = actions.empty() ? nullptr : actions.data();
  if (!ChangeServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS, &failure)) return false;
  SERVICE_FAILURE_ACTIONS_FLAG flag{};
  // Non-crash failures count only when there are restart actions to take.
  flag.fFailureActionsOnNonCrashFailures = actions.empty() ? FALSE : TRUE;
  if (ChangeServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &flag)) return true;
  // A service manager without this setting (Wine's) restarts after crashes only.
  return GetLastError() == ERROR_INVALID_LEVEL;
}

}  // namespace

std::string ServiceUnitName(const std::string& service) {
  return service;
}

// Creates the service for the running program, or updates one of the same name, then applies its
// restart policy; returns false at the first step that fails.
bool InstallService(const ServiceIdentity& identity) {
  ScHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE));
  if (manager.handle == nullptr) return false;
  wchar_t path[MAX_PATH * 4];
  const DWORD n = GetModuleFileNameW(nullptr, path, static_cast<DWORD>(std::size(path)));
  // An n equal to the buffer size means the path was cut short, so it is refused rather than
  // registered truncated.
  if (n == 0 || n >= std::size(path)) return false;
  const std::wstring program(path, n);
  // The folder is the path up to its last backslash; installation stops when RestrictProgramFolder
  // returns false.
  if (!RestrictProgramFolder(Narrow(program.substr(0, program.find_last_of(L'\\'))))) {
    return false;
  }
  // Quoted so that a path with spaces is read as one program name.
  const std::wstring command = L"\"" + std::wstring(path, n) + L"\"";
  const std::wstring name = Wide(identity.name);
  const std::wstring display = Wide(identity.display_name);
  ScHandle service(CreateServiceW(manager.handle, name.c_str(), display.c_str(), SERVICE_ALL_ACCESS,
                                  SERVICE_WIN32_OWN_PROCESS, identity.start_type,
                                  SERVICE_ERROR_NORMAL, command.c_str(), nullptr, nullptr, nullptr,
                                  nullptr, nullptr));
  if (service.handle == nullptr && GetLastError() == ERROR_SERVICE_EXISTS) {
    // Installed before (an upgrade): brought up to date for this program.
    service.handle = OpenServiceW(manager.handle, name.c_str(), SERVICE_ALL_ACCESS);
    if (service.handle == nullptr ||
        !ChangeServiceConfigW(service.handle, SERVICE_WIN32_OWN_PROCESS, identity.start_type,
                              SERVICE_ERROR_NORMAL, command.c_str(), nullptr, nullptr, nullptr,
                              nullptr, nullptr, display.c_str())) {
      return false;
    }
  }
  // Reached with a handle from either branch; a create that failed for any other reason ends here
  // as false.
  return service.handle != nullptr && SetRecovery(service.handle, identity.recovery);
}

bool StoreServiceParameter(const std::string& service, const std::string& section,
                           const std::string& name, const std::string& value) {
  // Service "svc" with section "Parameters" gives SYSTEM\CurrentControlSet\Services\svc\Parameters
  // under HKEY_LOCAL_MACHINE.
  const std::wstring key =
      L"SYSTEM\\CurrentControlSet\\Services\\" + Wide(service) + L"\\" + Wide(section);
  return WriteRegistryText(HKEY_LOCAL_MACHINE, key, name, value);
}

bool UninstallService(const std::string& service) {
  ScHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (manager.handle == nullptr) return false;
  // Only DELETE access is needed; the service manager removes the entry once no handle to it stays
  // open.
  ScHandle handle(OpenServiceW(manager.handle, Wide(service).c_str(), DELETE));
  return handle.handle != nullptr && DeleteService(handle.handle) != 0;
}

// Blocks for the whole run on the thread whose event loop carries the requests. requests lives in
// this frame, so the address stored in state stays valid until return.
ServiceRun RunAsService(const std::string& service, ServiceRequests requests) {
  auto& loop = EventLoop::Current();
  Running state;
  state.name = Wide(service);
  state.loop = &loop;
  state.requests = &requests;
  // Manual reset and initially clear: once set, it stays set for ServiceMain's wait.
  state.loop_done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  running = &state;

  ServiceRun result;
  DWORD dispatcher_error = 0;
  // The dispatcher blocks its thread for the whole service run; the programs' handlers
  // stay on this thread's loop.
  std::thread dispatcher([&] {
    SERVICE_TABLE_ENTRYW table[] = {{state.name.data(), &ServiceMain}, {nullptr, nullptr}};
    // Fails at once when the process was not started by the service manager; the error is kept and
    // the loop ends with 1.
    if (!StartServiceCtrlDispatcherW(table)) {
      dispatcher_error = GetLastError();
      loop.Quit(1);
    }
  });
  result.exit_code = loop.Run();
  // Stored before the event is set, so ServiceMain reports the final code.
  state.exit_code = result.exit_code;
  SetEvent(state.loop_done);
  // Joined before the event is closed and running is cleared, so no service thread touches either
  // afterwards.
  dispatcher.join();
  CloseHandle(state.loop_done);
  running = nullptr;
  if (dispatcher_error != 0) {
    result.failure = ServiceFailure{static_cast<std::int32_t>(dispatcher_error),
                                    SystemErrorText(dispatcher_error)};
  }
  return result;
}

void WriteServiceLogEntry(const std::string& service, std::uint16_t type, std::int32_t id,
                          const std::string& text) {
  // A source is registered for each entry and released afterwards; if registration fails, the
  // entry is dropped silently.
  const HANDLE source = RegisterEventSourceW(nullptr, Wide(service).c_str());
  if (source == nullptr) return;
  const std::wstring wide = Wide(text);
  const wchar_t* strings[] = {wide.c_str()};
  // A single insertion string holding the text, with category 0 and no user SID or raw data.
  ReportEventW(source, type, 0, static_cast<DWORD>(id), nullptr, 1, 0, strings, nullptr);
  DeregisterEventSource(source);
}

}  // namespace ferrow::platform
