#include "platform/access.h"

#include <windows.h>
// After windows.h, which they build on.
#include <aclapi.h>
#include <sddl.h>

#include <string>

#include "platform/fs.h"
#include "platform/win32/wide.h"

namespace ferrow::platform {
namespace {

// Full control for SYSTEM and Administrators, read and run for Users, inherited by files and
// folders, and nothing inherited from above (a folder under C:\ lets Users create files).
constexpr wchar_t kProgramFolderAccess[] =
    L"D:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)";
// SYSTEM and Administrators alone.
constexpr wchar_t kAdministratorsOnly[] = L"D:P(A;;FA;;;SY)(A;;FA;;;BA)";

// Replaces the object's access list with the one the text describes, nothing inherited.
bool SetProtectedAccess(std::string_view path, const wchar_t* description) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(description, SDDL_REVISION_1,
                                                            &descriptor, nullptr)) {
    return false;
  }
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL access = nullptr;
  DWORD result = ERROR_INVALID_SECURITY_DESCR;
  std::wstring wide = Wide(NativePath(path));
  if (GetSecurityDescriptorDacl(descriptor, &present, &access, &defaulted) && present) {
    result = SetNamedSecurityInfoW(wide.data(), SE_FILE_OBJECT,
                                   DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                   nullptr, nullptr, access, nullptr);
  }
  LocalFree(descriptor);
  return result == ERROR_SUCCESS;
}

}  // namespace

bool RestrictProgramFolder(std::string_view folder) {
  return SetProtectedAccess(folder, kProgramFolderAccess);
}

bool RestrictToAdministrators(std::string_view file) {
  return SetProtectedAccess(file, kAdministratorsOnly);
}

}  // namespace ferrow::platform
