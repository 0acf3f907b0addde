#include "service_host/kill_app.h"

#include <gtest/gtest.h>

#include "platform/process.h"
#include "tests/service_host/probe.h"
#include "tests/support/sandbox.h"

namespace ferrow {
namespace {

using testing::Probes;

// Every process whose executable name contains the text, in any letter case, is killed;
// the others run on.
TEST(KillAppTest, KillsEveryProcessWhoseNameContainsTheText) {
  testing::Sandbox sandbox;
  Probes probes(sandbox);
  const std::vector<std::pair<std::string, bool>> programs = {
      {Probes::Name("Target"), true},
      {Probes::Name("xTARGETx"), true},
      {Probes::Name("tar-get"), false},
  };
  std::vector<platform::ChildProcess> children;
  for (const auto& [name, doomed] : programs) {
    auto child = platform::ChildProcess::Start(probes.Install(name, "stay"), "", false, 0);
    ASSERT_TRUE(child.has_value());
    ASSERT_TRUE(probes.WaitForStarts(name, 1));
    children.push_back(std::move(*child));
  }
  KillApp(Probes::Prefix() + "_xtarget");  // only the one in the middle
  KillApp("TARGET");
  for (std::size_t i = 0; i < programs.size(); ++i) {
    const auto& [name, doomed] = programs[i];
    const auto ended = children[i].Wait(5000) == platform::ChildProcess::WaitResult::kEnded;
    EXPECT_EQ(ended, doomed) << name;
  }
}

}  // namespace
}  // namespace ferrow
