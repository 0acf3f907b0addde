// What the client window's handlers call of the other parts of the client. The program
// uses PipelineOperations, which forwards to them; tests of the window's schedule put a
// recording implementation in its place.
#pragma once

#include <cstdint>
#include <string>

namespace ferrow::client {

class ClientOperations {
 public:
  virtual ~ClientOperations() = default;
  // Command endpoint: true when it was created and bound.
  virtual bool SockInit(const std::string& host) = 0;
  // Sends one text to the main service; never fails to the caller.
  virtual void SockSend(const std::string& text) = 0;
  // Drops the command endpoint, then the HTTP fetcher (shutdown).
  virtual void DropSock() = 0;
  virtual void DropHttpFetcher() = 0;
  // P2P engine.
  virtual void StartEngine(std::int16_t port) = 0;
  virtual void SetPerformance() = 0;
  virtual void StopEngine() = 0;
  virtual void ReleaseDown(std::int32_t& handle) = 0;
  // The task pipeline; each handles its own failures.
  virtual void CheckOver() = 0;
  virtual void CheckStart() = 0;
  virtual void ReportToServer() = 0;
  virtual void CheckErrorTask() = 0;
};

// The operations of the real program.
ClientOperations& PipelineOperations();

}  // namespace ferrow::client
