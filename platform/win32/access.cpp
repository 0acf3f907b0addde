#include "platform/access.h"

#include <windows.h>
// After windows.h, which they build on.
#include <aclapi.h>
#include <sddl.h>

#include <string>

#include "platform/fs.h"
#include "platform/open_beneath.h"
#include "platform/win32/wide.h"

namespace ferrow::platform {
namespace {

// Owned by Administrators; full control for SYSTEM and Administrators, read and run for
// Users, inherited by files and folders, and nothing inherited from above (a folder under
// C:\ lets Users create files). The owner may always rewrite the access list, so a folder
// a user created before the installation must not stay that user's.
constexpr wchar_t kProgramFolderAccess[] =
    L"O:BAD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)";
// SYSTEM and Administrators alone.
constexpr wchar_t kAdministratorsOnly[] = L"D:P(A;;FA;;;SY)(A;;FA;;;BA)";

struct LocalDescriptor {
  PSECURITY_DESCRIPTOR value = nullptr;
  LocalDescriptor() = default;
  LocalDescriptor(const LocalDescriptor&) = delete;
  LocalDescriptor& operator=(const LocalDescriptor&) = delete;
  ~LocalDescriptor() {
    if (value != nullptr) LocalFree(value);
  }
};

// Gives each file and folder directly in `folder` the owner, through a handle of the entry
// itself: a link or junction is left alone, never followed.
bool SetOwnerOfEntries(const std::wstring& folder, PSID owner) {
  WIN32_FIND_DATAW entry{};
  const HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
  bool ok = true;
  do {
    const std::wstring name = entry.cFileName;
    if (name == L"." || name == L"..") continue;
    if ((entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) continue;
    const OpenedEntry file(
        CreateFileW((folder + L"\\" + name).c_str(), WRITE_OWNER,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!file.valid() || !GetFileInformationByHandle(file.native(), &info)) {
      ok = false;
      continue;
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) continue;
    ok = SetSecurityInfo(file.native(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, owner, nullptr,
                         nullptr, nullptr) == ERROR_SUCCESS &&
         ok;
  } while (FindNextFileW(find, &entry));
  FindClose(find);
  return ok;
}

// Replaces the object's access list (and owner, when the text names one) with the ones the
// text describes, nothing inherited. The access list reaches what the folder holds by
// inheritance; the owner is given to the entries directly in it as well.
bool SetProtectedAccess(std::string_view path, const wchar_t* description) {
  LocalDescriptor descriptor;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(description, SDDL_REVISION_1,
                                                            &descriptor.value, nullptr)) {
    return false;
  }
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL access = nullptr;
  PSID owner = nullptr;
  if (!GetSecurityDescriptorDacl(descriptor.value, &present, &access, &defaulted) || !present ||
      !GetSecurityDescriptorOwner(descriptor.value, &owner, &defaulted)) {
    return false;
  }
  std::wstring wide = Wide(NativePath(path));
  SECURITY_INFORMATION what = DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION;
  if (owner != nullptr) what |= OWNER_SECURITY_INFORMATION;
  if (SetNamedSecurityInfoW(wide.data(), SE_FILE_OBJECT, what, owner, nullptr, access, nullptr) !=
      ERROR_SUCCESS) {
    return false;
  }
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (owner == nullptr || attributes == INVALID_FILE_ATTRIBUTES ||
      (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return attributes != INVALID_FILE_ATTRIBUTES;
  }
  return SetOwnerOfEntries(wide, owner);
}

}  // namespace

bool RestrictProgramFolder(std::string_view folder) {
  return SetProtectedAccess(folder, kProgramFolderAccess);
}

bool RestrictToAdministrators(std::string_view file) {
  return SetProtectedAccess(file, kAdministratorsOnly);
}

}  // namespace ferrow::platform
