// SPDX-License-Identifier: MIT
#include "platform/dde/user_directory.h"

#include "platform/os2_types.h"
#include "platform/user_directory.h"

namespace torvisk::dde {

uint32_t OpenUserDirectory(std::string* path) {
  // One set of checks for everything the package keeps in the directory.
  platform::UniqueFd directory;
  if (uint32_t rc = platform::OpenSemDirectory(&directory); rc != NO_ERROR) return rc;
  *path = platform::SemDirectoryPath();
  return NO_ERROR;
}

}  // namespace torvisk::dde
