// SPDX-License-Identifier: MIT
// File services for reading a file from start to end.
#pragma once

#include <cstdint>

#include "platform/os2_types.h"

using HFILE = int32_t;  // file handle; kNoFile is none
constexpr HFILE kNoFile = -1;


// True when the path names a regular file (symbolic links followed). A
// path that cannot be queried is no file.
bool DosPathIsRegularFile(const char* path);

// Opens a regular file for reading (close-on-exec). 2 when it does not
// exist, 5 when access is refused or the path is no longer a regular file
// (it must not block, as a FIFO would), 8 for a lack of handles or memory.
// Files of the kernel's own file systems (/proc, /sys and those mounted
// under /sys) are refused with 5 as well: their sizes say nothing of what
// a read gives, and reading some of them blocks or has effects.
uint32_t DosOpenForReading(const char* path, HFILE* file);

// Reads up to `size` bytes; *actual is 0 at the end of the file. An
// interrupted read is resumed. 6 for a bad handle, 30 for an I/O error.
uint32_t DosRead(HFILE file, void* buffer, uint32_t size, uint32_t* actual);

uint32_t DosClose(HFILE file);
