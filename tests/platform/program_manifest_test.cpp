// Every Windows program carries the manifest that makes it long-path aware: the loader reads
// it into the program's activation context.
#include "platform/config.h"

#if FERROW_WINDOWS

#include <windows.h>

#include <gtest/gtest.h>

namespace ferrow::platform {
namespace {

TEST(ProgramManifest, TheLoaderTakesTheProgramAsLongPathAware) {
  wchar_t value[16] = {};
  SIZE_T written = 0;
  ASSERT_TRUE(QueryActCtxSettingsW(0, nullptr,
                                   L"http://schemas.microsoft.com/SMI/2016/WindowsSettings",
                                   L"longPathAware", value, 16, &written))
      << GetLastError();
  EXPECT_STREQ(value, L"true");
}

}  // namespace
}  // namespace ferrow::platform

#endif  // FERROW_WINDOWS
