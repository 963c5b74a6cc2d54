// What tests change in the system around the program, the same way on every system; one
// implementation per system (fake_system_posix.cc, fake_system_win32.cc), linked into tests
// only.
#pragma once

#include <memory>
#include <string>

namespace glimro::platform {

// Gives this test process single-instance guards of its own, kept in `folder` where the
// system keeps them in files (POSIX); where guards are named objects of the logon session
// (Windows) they stay shared with the session.
void isolateGuards(const std::string& folder);

// The permission mode of a file or folder as POSIX would give it: its mode bits on POSIX;
// on Windows 0600 (a file) or 0700 (a folder) when only the current user has access, else
// 0666 or 0777.
unsigned accessMode(const std::string& path);
// Whether the system keeps what accessMode reads; Wine keeps no access lists of files.
bool accessIsKept();

// Makes a named pipe at path that nobody writes to, where the system keeps named pipes in
// the file system (POSIX); false where it does not (Windows) or when making it fails.
bool makeNamedPipe(const std::string& path);

// Holds path open for reading, as another program may (a virus scanner, a second launch
// reading the session file), until the returned value is dropped. On Windows the handle
// allows others to read, write and delete, as a well-behaved reader's does; null when path
// cannot be opened.
std::shared_ptr<void> holdOpen(const std::string& path);

// Holds path open as a program that shares it with nobody (on Windows no sharing at all, so
// that it can be neither replaced nor deleted meanwhile; on POSIX, where nothing stops a
// rename, an ordinary reader) until the returned value is dropped; null when path cannot be
// opened.
std::shared_ptr<void> holdOpenUnshared(const std::string& path);

// Makes createGuard(name) fail with the system's error until the returned value is dropped.
std::shared_ptr<void> blockGuard(const std::string& name);

}  // namespace glimro::platform
