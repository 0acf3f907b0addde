/*
 * Starts child processes for MyShell. ShellWait polls its own child until that child ends or times
 * out. AsyncShell, AsyncEnd and AsyncStop share mProcess, which AsyncEnd and AsyncStop release
 * once the child has ended.
 */
#include "service_host/my_shell.h"

#include "platform/clock.h"
#include "platform/event_loop.h"

namespace ferrow {
namespace {

std::optional<platform::ChildProcess> Create(const std::string& command, bool inherit,
                                             std::uint16_t style) {
  try {
    // Any exception from starting becomes nullopt, so callers only test for a value; a command
    // "C:\Games\x.exe" runs in "C:\Games\".
    return platform::ChildProcess::Start(command, CommandFolder(command), inherit, style);
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace

std::string CommandFolder(const std::string& command) {
  const auto slash = command.rfind('\\');
  return slash == std::string::npos ? std::string() : command.substr(0, slash + 1);
}

bool MyShell::ShellWait(const std::string& sCommand, std::int32_t sTimeOut,
                        std::uint16_t eWindowStyle) {
  try {
    auto process = Create(sCommand, true, eWindowStyle);
    if (!process) return false;
    const std::uint32_t start = platform::TickCount();
    // Used only when sTimeOut is above 0; a timeout of 0 or less waits without limit, and the
    // unsigned tick difference stays right across one wraparound.
    const auto limit = static_cast<std::uint32_t>(sTimeOut) * 1000U;
    for (;;) {
      const auto state = process->Wait(5);
      if (state == platform::ChildProcess::WaitResult::kEnded) return true;
      if (state == platform::ChildProcess::WaitResult::kFailed) return false;
      if (sTimeOut > 0 && platform::TickCount() - start >= limit) return false;
      platform::EventLoop::Current().ProcessPending();
      platform::SleepMs(1);
    }
  } catch (...) {
    return false;
  }
}

bool MyShell::AsyncShell(const std::string& sCommand, std::uint16_t eWindowStyle) {
  // The earlier process is let go, not terminated; when the new start fails, nothing stays held.
  mProcess.Release();
  auto process = Create(sCommand, false, eWindowStyle);
  if (!process) return false;
  mProcess = std::move(*process);
  return true;
}

bool MyShell::AsyncEnd() {
  if (!mProcess.Held()) return true;
  try {
    if (mProcess.Wait(5) != platform::ChildProcess::WaitResult::kEnded) return false;
    mProcess.Release();
    return true;
  } catch (...) {
    return false;
  }
}

void MyShell::AsyncStop() {
  if (!mProcess.Held()) return;
  mProcess.Terminate(0);
  // Collect the ended process (a short wait: the kill takes effect at once).
  mProcess.Wait(1000);
  mProcess.Release();
}

}  // namespace ferrow
