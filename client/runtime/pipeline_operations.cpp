/*
 * Provides the real ClientOperations as one hidden implementation. Each of its methods forwards to
 * the client free function of the same name, and one shared instance is handed out to every
 * caller.
 */
#include "client/link/async_http.h"
#include "client/link/command_channel.h"
#include "client/p2p/p2p.h"
#include "client/runtime/client_operations.h"
#include "client/tasks/error_watchdog.h"
#include "client/tasks/status_reports.h"
#include "client/tasks/task_completion.h"
#include "client/tasks/task_start.h"

namespace ferrow::client {
namespace {

class Pipeline final : public ClientOperations {
 public:
  // The client:: qualification is needed: without it the name would find this member itself and
  // recurse.
  bool SockInit(const std::string& host) override { return client::SockInit(host); }
  void SockSend(const std::string& text) override { client::SockSend(text); }
  void DropSock() override { client::DropSock(); }
  void DropHttpFetcher() override { client::DropHttpFetcher(); }
  void StartEngine(std::int16_t port) override { client::StartEngine(port); }
  void SetPerformance() override { client::SetPerformance(); }
  void StopEngine() override { client::StopEngine(); }
  // The handle is passed by reference, so the forwarded release sets the caller's own variable to
  // 0.
  void ReleaseDown(std::int32_t& handle) override { client::ReleaseDown(handle); }
  void CheckOver() override { client::CheckOver(); }
  void CheckStart() override { client::CheckStart(); }
  void ReportToServer() override { client::ReportToServer(); }
  void CheckErrorTask() override { client::CheckErrorTask(); }
};

}  // namespace

ClientOperations& PipelineOperations() {
  // Created on the first call and kept until the program ends; every caller gets the same object.
  static Pipeline pipeline;
  return pipeline;
}

}  // namespace ferrow::client
