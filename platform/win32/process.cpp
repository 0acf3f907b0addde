/*
 * Starts and watches child processes through CreateProcessW, and also lists running processes,
 * ends one by id, finds the executable that owns a window, asks a window to close and splits off
 * this process's own arguments. One job object, held in a function-local static, is shared by
 * TieChildrenToThisProcess and ChildProcess::Start: once it exists, each child is created
 * suspended, put in the job and resumed, and the job's kill-on-close limit ends every child in it
 * when its handle closes with this process. Only children started after TieChildrenToThisProcess
 * succeeds are in the job. A ChildProcess keeps its process and thread handles until Release.
 */
#include "platform/process.h"

#include <windows.h>
// after windows.h, which it needs
#include <tlhelp32.h>

#include <utility>

#include "platform/open_beneath.h"
#include "platform/win32/wide.h"

namespace ferrow::platform {
namespace {

// A command that as a whole names an existing file is quoted when it holds blanks, so the
// system cannot take a shorter prefix of it ("C:\Program") for the program to run.
std::wstring CommandLineOf(const std::string& command) {
  std::wstring wide = Wide(command);
  // Commands without blanks, or already starting with a quote, pass unchanged.
  if (wide.find_first_of(L" \t") == std::wstring::npos || wide.starts_with(L"\"")) return wide;
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  // Example: "C:\Program Files\Game\game.exe" naming an existing file is quoted whole; "game.exe
  // -w" names no file and passes unchanged, so its arguments stay separate.
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return wide;
  }
  return L"\"" + wide + L"\"";
}

// The job of TieChildrenToThisProcess: its handle closes when this process ends, and
// with it every child in the job ends.
OpenedEntry& Job() {
  // Invalid until TieChildrenToThisProcess succeeds.
  static OpenedEntry job;
  return job;
}

std::string BaseName(const std::wstring& path) {
  const auto slash = path.find_last_of(L"\\/");
  // With no separator the whole path is the name.
  return Narrow(slash == std::wstring::npos ? path : path.substr(slash + 1));
}

}  // namespace

std::optional<ChildProcess> ChildProcess::Start(const std::string& command,
                                                const std::string& working_folder,
                                                bool inherit_handles, std::uint16_t show_window) {
  std::wstring line = CommandLineOf(command);
  if (line.empty()) return std::nullopt;
  const std::wstring folder = Wide(working_folder);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESHOWWINDOW;
  si.wShowWindow = show_window;
  PROCESS_INFORMATION pi{};
  const OpenedEntry& job = Job();
  // In the job before its first instruction runs, so that nothing it starts escapes it.
  const DWORD flags = NORMAL_PRIORITY_CLASS | (job.valid() ? CREATE_SUSPENDED : 0);
  // CreateProcessW may write into the command-line buffer, hence line.data() on a non-const
  // string; with no application name the program is taken from the line itself, and an empty
  // folder keeps this process's current folder.
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, inherit_handles ? TRUE : FALSE, flags,
                      nullptr, folder.empty() ? nullptr : folder.c_str(), &si, &pi)) {
    return std::nullopt;
  }
  // If the child cannot be put in the job or resumed, it is ended with exit code 1 rather than
  // left suspended.
  if (job.valid() && (!AssignProcessToJobObject(job.native(), pi.hProcess) ||
                      ResumeThread(pi.hThread) == DWORD(-1))) {
    TerminateProcess(pi.hProcess, 1);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return std::nullopt;
  }
  ChildProcess child;
  child.process_handle_ = reinterpret_cast<std::intptr_t>(pi.hProcess);
  child.thread_handle_ = reinterpret_cast<std::intptr_t>(pi.hThread);
  child.process_id_ = pi.dwProcessId;
  child.thread_id_ = pi.dwThreadId;
  return child;
}

ChildProcess::WaitResult ChildProcess::Wait(std::uint32_t ms) {
  // Zero means no process is held: the start failed or Release ran.
  if (process_handle_ == 0) return WaitResult::kFailed;
  switch (WaitForSingleObject(reinterpret_cast<HANDLE>(process_handle_), ms)) {
    case WAIT_OBJECT_0:
      return WaitResult::kEnded;
    case WAIT_TIMEOUT:
      return WaitResult::kRunning;
    default:
      return WaitResult::kFailed;
  }
}

bool ChildProcess::Terminate(std::uint32_t exit_code) {
  if (process_handle_ == 0) return false;
  return TerminateProcess(reinterpret_cast<HANDLE>(process_handle_), exit_code) != 0;
}

// Closing the handles does not end the child.
void ChildProcess::Release() {
  if (process_handle_ != 0) CloseHandle(reinterpret_cast<HANDLE>(process_handle_));
  if (thread_handle_ != 0) CloseHandle(reinterpret_cast<HANDLE>(thread_handle_));
  process_handle_ = thread_handle_ = 0;
  process_id_ = thread_id_ = 0;
}

bool TieChildrenToThisProcess() {
  OpenedEntry& job = Job();
  // An existing job is kept, so repeated calls are harmless.
  if (job.valid()) return true;
  OpenedEntry made(CreateJobObjectW(nullptr, nullptr));
  if (!made.valid()) return false;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(made.native(), JobObjectExtendedLimitInformation, &limits,
                               sizeof limits)) {
    // `made` is dropped, Job stays invalid, and later children start outside any job.
    return false;
  }
  job = std::move(made);
  return true;
}

std::uint32_t CurrentProcessId() {
  return GetCurrentProcessId();
}

std::string CommandLineTail(int /*argc*/, char** /*argv*/) {
  const wchar_t* p = GetCommandLineW();
  // Skips the program name: up to the closing quote when it is quoted, else up to the first blank.
  // Example: "\"C:\A B\x.exe\"  -v" gives "-v"; argc and argv are not used.
  if (*p == L'"') {
    ++p;
    while (*p != L'\0' && *p != L'"') ++p;
    if (*p == L'"') ++p;
  } else {
    while (*p != L'\0' && *p != L' ' && *p != L'\t') ++p;
  }
  while (*p == L' ' || *p == L'\t') ++p;
  return Narrow(p);
}

std::optional<std::vector<ProcessEntry>> SnapshotProcesses() {
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return std::nullopt;
  std::vector<ProcessEntry> entries;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  // When Process32FirstW fails the result is an empty list, not nothing.
  for (BOOL more = Process32FirstW(snapshot, &entry); more;
       more = Process32NextW(snapshot, &entry)) {
    entries.push_back({entry.th32ProcessID, BaseName(entry.szExeFile)});
  }
  CloseHandle(snapshot);
  return entries;
}

bool TerminateProcessById(std::uint32_t id, std::uint32_t exit_code) {
  const HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, id);
  if (process == nullptr) return false;
  const bool done = TerminateProcess(process, exit_code) != 0;
  CloseHandle(process);
  return done;
}

void SetDebugPrivilegeOnToken() {
  HANDLE token = nullptr;
  // Returns without change when the token cannot be opened or the privilege name does not resolve.
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ALL_ACCESS, &token)) return;
  TOKEN_PRIVILEGES privileges{};
  privileges.PrivilegeCount = 1;
  privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  if (LookupPrivilegeValueW(nullptr, L"SeDebugPrivilege", &privileges.Privileges[0].Luid)) {
    AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr);
  }
  CloseHandle(token);
}

std::string WindowOwnerExeName(std::intptr_t window) {
  const HWND hwnd = reinterpret_cast<HWND>(window);
  if (hwnd == nullptr || !IsWindow(hwnd)) return {};
  DWORD id = 0;
  GetWindowThreadProcessId(hwnd, &id);
  if (id == 0) return {};
  const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id);
  if (process == nullptr) return {};
  wchar_t path[MAX_PATH * 4];
  // Counted in characters both ways; on success it holds the name's length without the terminator.
  DWORD size = static_cast<DWORD>(std::size(path));
  const bool ok = QueryFullProcessImageNameW(process, 0, path, &size) != 0;
  CloseHandle(process);
  return ok ? BaseName(std::wstring(path, size)) : std::string();
}

bool RequestWindowClose(std::intptr_t window, std::uint32_t timeout_ms) {
  const HWND hwnd = reinterpret_cast<HWND>(window);
  if (hwnd == nullptr) return false;
  DWORD_PTR result = 0;
  // SMTO_ABORTIFHUNG returns at once for a hung window; true means the message was handled within
  // the time, not that the window closed.
  return SendMessageTimeoutW(hwnd, WM_CLOSE, 0, 0, SMTO_ABORTIFHUNG | SMTO_NORMAL, timeout_ms,
                             &result) != 0;
}

}  // namespace ferrow::platform
