#include "platform/dde/user_directory.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/os2_types.h"

namespace torvisk::dde {

uint32_t OpenUserDirectory(std::string* path) {
  const uid_t uid = geteuid();
  std::string dir = "/dev/shm/torvisk-" + std::to_string(uid);
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return ERROR_ACCESS_DENIED;
  struct stat st {};
  if (lstat(dir.c_str(), &st) != 0) return ERROR_ACCESS_DENIED;
  if (!S_ISDIR(st.st_mode) || st.st_uid != uid || (st.st_mode & 077) != 0)
    return ERROR_ACCESS_DENIED;
  *path = std::move(dir);
  return NO_ERROR;
}

}  // namespace torvisk::dde
