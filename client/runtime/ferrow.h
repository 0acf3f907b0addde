// The client's hidden window "Ferrow": it owns the two 1000 ms timers and runs every handler
// of the program. It is never shown.
//
// Handlers and their guards:
//  - Form_Load runs StartUp; a failed start runs Form_Unload and reports false.
//  - Timer1_Timer is one pass of the main loop. The timer is off during its own pass, so the
//    waits inside the pass (which handle events) never start a second pass.
//  - Timer2_Timer sends the verify notice while a task's files are checked. It has no guard
//    and may run inside a Timer1 pass.
//  - Form_Unload is the shutdown sequence; after it no handler does anything.
#pragma once

#include <cstdint>

#include "client/runtime/client_operations.h"
#include "platform/event_loop.h"

namespace ferrow::client {

inline constexpr std::uint32_t kTimerIntervalMs = 1000;
inline constexpr std::int32_t kReportInterval = 3;      // seconds between periodic reports
inline constexpr std::int32_t kWatchdogInterval = 180;  // seconds between watchdog passes

class Ferrow {
 public:
  // Creates the window's timers (running, as from the moment the window is loaded).
  explicit Ferrow(ClientOperations& operations);
  Ferrow(const Ferrow&) = delete;
  Ferrow& operator=(const Ferrow&) = delete;

  // Start-up. False when it failed; the shutdown sequence has then run already.
  bool Form_Load();
  void Timer1_Timer();
  void Timer2_Timer();
  void Form_Unload();

  bool Timer1Enabled() const { return timer1_.Enabled(); }
  bool Timer2Enabled() const { return timer2_.Enabled(); }
  bool Unloaded() const { return unloaded_; }

 private:
  void StartUp();

  ClientOperations& operations_;
  platform::Timer timer1_;
  platform::Timer timer2_;  // "定时通知主服务有任务正在校验"
  bool unloaded_ = false;
};

}  // namespace ferrow::client
