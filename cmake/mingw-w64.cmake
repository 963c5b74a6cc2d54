# Cross-builds the Windows executables with Debian's mingw-w64 compiler (posix threads).
# Libraries are looked up only under the compiler's own root; Boost's header-only parts
# come from the host through a folder that holds nothing but the boost link (see the root
# CMakeLists.txt), so the host's C library headers never shadow mingw's.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(_triple x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${_triple}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Tests run under Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)

# Each .exe runs alone on a machine with nothing else installed: the C++ runtime, the
# threads library and zlib are linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
