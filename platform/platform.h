// What differs between operating systems, each concept in a header of its own: the
// single-instance guard, the interrupt, the desktop (browser and error box), the process
// and its surroundings, the loopback socket, files and folders. One implementation per
// system for each (NAME_posix.cc, NAME_win32.cc, chosen by the build), with what is alike
// on every system in NAME.cc; callers never test the system. All texts and paths are UTF-8.
// Every function may be called from any thread unless its comment says otherwise.
#pragma once

#include "platform/desktop.h"
#include "platform/files.h"
#include "platform/instance_guard.h"
#include "platform/interrupts.h"
#include "platform/process.h"
#include "platform/sockets.h"
