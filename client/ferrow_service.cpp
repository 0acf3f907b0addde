// FerrowService: the client program. It runs without a visible window; the café server's
// main service drives it over UDP.
#include <cstdlib>

#include "client/runtime/client_operations.h"
#include "client/runtime/ferrow.h"
#include "platform/app_window.h"
#include "platform/event_loop.h"

int main() {
  using namespace ferrow;
  client::Ferrow form(client::PipelineOperations());
  // Closing the window (WM_CLOSE on Windows, SIGTERM or SIGINT on Linux) runs the shutdown
  // sequence and ends the process at once, also when it arrives inside a waiting handler.
  platform::AppWindow window("Ferrow", [&form] {
    form.Form_Unload();
    std::exit(0);
  });
  if (!form.Form_Load()) return 1;
  return platform::EventLoop::Current().Run();
}
