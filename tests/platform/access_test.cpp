#include "platform/access.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
// After windows.h, which they build on.
#include <aclapi.h>
#include <sddl.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <string>

#include "platform/config.h"
#include "tests/support/sandbox.h"

namespace ferrow::platform {
namespace {

// The owner of a file or folder: its SID as text on Windows, its user id on Linux.
std::string OwnerOf(const std::string& native) {
#ifdef _WIN32
  const std::wstring wide(native.begin(), native.end());  // the sandbox's paths are ASCII
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(wide.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                            nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
    return "?";
  }
  wchar_t* text = nullptr;
  std::string result = "?";
  if (ConvertSidToStringSidW(owner, &text)) {
    result = std::string(text, text + wcslen(text));
    LocalFree(text);
  }
  LocalFree(descriptor);
  return result;
#else
  struct stat st {};
  return lstat(native.c_str(), &st) == 0 ? std::to_string(st.st_uid) : "?";
#endif
}

// A programs' folder someone else made before the installation, and a file in it: once
// restricted, both belong to the administrators (Windows: the Administrators group; Linux:
// root, when the installation runs as root), since an owner could give itself the write
// access back.
TEST(RestrictProgramFolder, AdministratorsOwnTheFolderAndItsFiles) {
#ifdef _WIN32
  // Wine 8 accepts the owner but keeps the creator's: only Windows itself can show this.
  if (GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr) {
    GTEST_SKIP() << "Wine keeps no owner of files";
  }
#else
  if (geteuid() != 0) GTEST_SKIP() << "only root gives files away";
#endif
  testing::Sandbox box;
  box.WriteFile("app\\Tolvane.exe", "program");
  const std::string folder = box.NativeOf("app");
  const std::string file = box.NativeOf("app\\Tolvane.exe");
#ifndef _WIN32
  ASSERT_EQ(lchown(folder.c_str(), 1000, 1000), 0);
  ASSERT_EQ(lchown(file.c_str(), 1000, 1000), 0);
#endif
  const std::string administrators = kWindows ? "S-1-5-32-544" : "0";
  ASSERT_NE(OwnerOf(folder), administrators);
  ASSERT_TRUE(RestrictProgramFolder(box.PathOf("app")));
  EXPECT_EQ(OwnerOf(folder), administrators);
  EXPECT_EQ(OwnerOf(file), administrators);
}

}  // namespace
}  // namespace ferrow::platform
