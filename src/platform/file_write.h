// SPDX-License-Identifier: MIT
// File services for writing a file from its start.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/file_read.h"

// Opens a file for writing (close-on-exec), created (mode 0666 less the
// umask) when it does not exist and emptied when it does. Only a regular
// file or a character device (a terminal, /dev/null) is taken, and the
// open never waits. 2 when a folder of the path does not exist, 5 when
// access is refused (a folder, a read-only file, a FIFO or a socket), 8
// for a lack of handles or memory.
uint32_t DosOpenForWriting(const char* path, HFILE* file);

// Writes all `size` bytes, resuming after interruptions and short writes.
// A device that takes no bytes is waited for at most 10 s in all (640),
// and a stop signal (Ctrl-C, SIGTERM, SIGHUP) ends the wait (95). 112 when the disk (or the user's quota) is full, 5 when writing is
// refused, 6 for a bad handle, 8 for a lack of memory, 29 for any other
// write fault (an I/O error, a file grown past its limit).
uint32_t DosWrite(HFILE file, const void* buffer, size_t size);

// Closes a file written with DosWrite, reporting what the close finds
// (a write the system had deferred, as a network file system defers it)
// with the codes of DosWrite. The descriptor is released in any case.
uint32_t DosCloseWritten(HFILE file);
