// Files and folders on Windows: paths cross into Win32 as UTF-16, and a file or folder of
// mode 0600 or 0700 gets an access list that lets only the current user in.
#include <windows.h>
// After windows.h:
#include <sddl.h>

#include <algorithm>
#include <string>

#include "platform/files.h"
#include "platform/system_win32.h"

namespace glimro::platform {
namespace {

// A security descriptor that lets only the current user in (mode 0600 or 0700), or none
// (the folder's inherited access) for any other mode.
class privateAccess {
 public:
  explicit privateAccess(unsigned mode) {
    if ((mode & 077) != 0) return;
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return;
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::string buffer(size, '\0');
    wchar_t* sid = nullptr;
    if (size != 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size) &&
        ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid)) {
      // Protected (nothing inherited), full access for this user and nobody else.
      std::wstring sddl = L"D:P(A;OICI;FA;;;" + std::wstring(sid) + L")";
      LocalFree(sid);
      if (ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                               &Descriptor, nullptr)) {
        Attributes.nLength = sizeof Attributes;
        Attributes.lpSecurityDescriptor = Descriptor;
        Attributes.bInheritHandle = FALSE;
      }
    }
    CloseHandle(token);
  }
  privateAccess(const privateAccess&) = delete;
  privateAccess& operator=(const privateAccess&) = delete;
  ~privateAccess() {
    if (Descriptor != nullptr) LocalFree(Descriptor);
  }
  SECURITY_ATTRIBUTES* get() { return Descriptor != nullptr ? &Attributes : nullptr; }

 private:
  PSECURITY_DESCRIPTOR Descriptor = nullptr;
  SECURITY_ATTRIBUTES Attributes{};
};

bool isFolder(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

result<std::string> cacheFolder() {
  auto folder = wideEnvironment(L"LocalAppData");
  if (!folder || folder->empty()) return fail("LocalAppData is not set");
  return narrow(*folder);
}

std::vector<std::string> cacheFolderVariables() { return {"LocalAppData"}; }

status createFolders(const std::string& folder, unsigned mode) {
  std::wstring path = wide(folder);
  for (auto& c : path)
    if (c == L'/') c = L'\\';
  if (path.empty() || isFolder(path)) return {};
  privateAccess access(mode);
  // Each missing folder from the top down, so that every new one gets the access. A drive
  // ("C:") or the server and share of a UNC path ("\\server\share") are never made.
  std::size_t start = 0;
  if (path.starts_with(L"\\\\")) {
    start = path.find(L'\\', 2);
    if (start != std::wstring::npos) start = path.find(L'\\', start + 1);
  } else if (path.size() >= 2 && path[1] == L':') {
    start = 2;
  }
  if (start == std::wstring::npos) return {};
  for (std::size_t end = path.find(L'\\', start + 1);; end = path.find(L'\\', end + 1)) {
    std::wstring part = path.substr(0, end);
    if (!part.empty() && part.back() != L'\\' && !isFolder(part) &&
        !CreateDirectoryW(part.c_str(), access.get())) {
      DWORD code = GetLastError();
      if (!isFolder(part)) return fail(pathError("mkdir", narrow(part), code));
    }
    if (end == std::wstring::npos) return {};
  }
}

namespace {

// Creates path with `disposition` (CREATE_ALWAYS or CREATE_NEW) and the access of `mode`,
// writes bytes and closes it. A file this call made is removed again when writing fails.
status createAndWrite(const std::string& path, std::string_view bytes, unsigned mode,
                      DWORD disposition) {
  privateAccess access(mode);
  const std::wstring name = wide(path);
  HANDLE file = CreateFileW(name.c_str(), GENERIC_WRITE, 0, access.get(), disposition,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return fail(pathError("open", path, GetLastError()));
  auto failed = [&](std::string_view op, DWORD code) {
    if (disposition == CREATE_NEW) DeleteFileW(name.c_str());
    return fail(pathError(op, path, code));
  };
  while (!bytes.empty()) {
    DWORD written = 0;
    if (!WriteFile(file, bytes.data(),
                   static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30)), &written,
                   nullptr)) {
      DWORD code = GetLastError();
      CloseHandle(file);
      return failed("write", code);
    }
    bytes.remove_prefix(written);
  }
  if (!CloseHandle(file)) return failed("close", GetLastError());
  return {};
}

}  // namespace

status writeFile(const std::string& path, std::string_view bytes, unsigned mode) {
  return createAndWrite(path, bytes, mode, CREATE_ALWAYS);
}

namespace {

// Whether target can be opened for deletion: not when a program holds it open without
// letting others delete it. ReplaceFileW fails on such a file too, and under Wine leaves an
// empty temporary file (rf*.tmp) in the folder for every try.
bool mayBeReplaced(const std::wstring& target) {
  HANDLE file =
      CreateFileW(target.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  CloseHandle(file);
  return true;
}

}  // namespace

status renameReplacing(const std::string& from, const std::string& to) {
  const std::wstring source = wide(from), target = wide(to);
  if (MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) return {};
  const DWORD code = GetLastError();
  // A rename never replaces a file that someone holds open, even one who allowed its
  // deletion (a reader such as readRegularFile); ReplaceFileW does replace that one. It
  // keeps the replaced file's access list, so it serves only where the rename was refused.
  if ((code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION) && !isFolder(target) &&
      mayBeReplaced(target) &&
      ReplaceFileW(target.c_str(), source.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS,
                   nullptr, nullptr)) {
    return {};
  }
  return fail(pathError("rename", from + " " + to, code));
}

status removeFile(const std::string& path) {
  if (DeleteFileW(wide(path).c_str())) return {};
  const DWORD code = GetLastError();
  if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return {};
  return fail(pathError("remove", path, code));
}

status writeNewFile(const std::string& path, std::string_view bytes, unsigned mode) {
  // CREATE_NEW fails on anything already there, a link included, which is never followed.
  return createAndWrite(path, bytes, mode, CREATE_NEW);
}

result<std::string> readRegularFile(const std::string& path, std::size_t limit) {
  // A folder cannot be opened this way; a pipe or a device is refused by its type below.
  // Others may write, rename or delete the file meanwhile: a writer that replaces it (the
  // next run's session file) is never stopped by this read.
  HANDLE file = CreateFileW(wide(path).c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return fail(pathError("open", path, GetLastError()));
  if (GetFileType(file) != FILE_TYPE_DISK) {
    CloseHandle(file);
    return fail(pathError("read", path, ERROR_INVALID_FUNCTION));
  }
  std::string bytes;
  std::size_t have = 0;
  for (;;) {
    if (have == bytes.size()) {
      if (bytes.size() >= limit) break;
      bytes.resize(std::min(limit, bytes.size() + (1u << 20)));
    }
    DWORD got = 0;
    if (!ReadFile(file, bytes.data() + have,
                  static_cast<DWORD>(std::min<std::size_t>(bytes.size() - have, 1u << 30)), &got,
                  nullptr)) {
      DWORD code = GetLastError();
      CloseHandle(file);
      return fail(pathError("read", path, code));
    }
    if (got == 0) break;
    have += got;
  }
  CloseHandle(file);
  bytes.resize(have);
  return bytes;
}

}  // namespace glimro::platform
