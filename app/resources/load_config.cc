// The load configuration of the Windows programs: the loader looks for the DLLs that the
// .exe imports (WinHTTP, bcrypt, CRYPT32, MSWSOCK, ... which are not KnownDLLs) in the
// system folder only, never first in the program's own folder, where a browser's
// downloads may have left a DLL of the same name. Linked into each .exe by
// glimro_resources; after the link, cmake/pe_load_config.py points the optional header's
// load-configuration entry here (GNU ld leaves it empty).
#include <windows.h>

#include <cstddef>

// IMAGE_LOAD_CONFIG_DIRECTORY64 up to SEHandlerCount, with its DependentLoadFlags: mingw's
// winnt.h still names that member Reserved1, so the layout is spelt out here.
struct loadConfiguration {
  DWORD Size = 0;
  DWORD TimeDateStamp = 0;
  WORD MajorVersion = 0;
  WORD MinorVersion = 0;
  DWORD GlobalFlagsClear = 0;
  DWORD GlobalFlagsSet = 0;
  DWORD CriticalSectionDefaultTimeout = 0;
  ULONGLONG DeCommitFreeBlockThreshold = 0;
  ULONGLONG DeCommitTotalFreeThreshold = 0;
  ULONGLONG LockPrefixTable = 0;
  ULONGLONG MaximumAllocationSize = 0;
  ULONGLONG VirtualMemoryThreshold = 0;
  ULONGLONG ProcessAffinityMask = 0;
  DWORD ProcessHeapFlags = 0;
  WORD CSDVersion = 0;
  WORD DependentLoadFlags = 0;
  ULONGLONG EditList = 0;
  ULONGLONG SecurityCookie = 0;
  ULONGLONG SEHandlerTable = 0;
  ULONGLONG SEHandlerCount = 0;
};
static_assert(sizeof(loadConfiguration) == 0x70);
static_assert(offsetof(loadConfiguration, DependentLoadFlags) == 0x4E);
static_assert(sizeof(loadConfiguration) == sizeof(IMAGE_LOAD_CONFIG_DIRECTORY64));

// The name the loader's tools look for; the security cookie stays the C runtime's own.
extern "C" const loadConfiguration _load_config_used{
    .Size = sizeof(loadConfiguration),
    .DependentLoadFlags = LOAD_LIBRARY_SEARCH_SYSTEM32,
};
