// SPDX-License-Identifier: MIT
#include "other_user.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "regina_runner.h"

namespace torvisk::test {

// Copies the build's shared libraries into a new folder that other users can read and can point
// the environment at it. The constructor sets ok_ in its last step, so each early return leaves
// ok() false, and AddFile can make it false again later.
ReadableModuleCopy::ReadableModuleCopy() : owner_(getpid()) {
  char dir[] = "/tmp/torvisk-readable-XXXXXX";
  if (mkdtemp(dir) == nullptr) return;
  path_ = dir;
  // mkdtemp makes the folder with mode 0700, which would keep the other user out.
  if (chmod(path_.c_str(), 0755) != 0) return;
  namespace fs = std::filesystem;
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(BuildDir(), error)) {
    const std::string name = entry.path().filename().string();
    // libtorvisk.so is copied; a name such as libtorvisk.so.1 has the extension .1 and is skipped.
    if (name.rfind("lib", 0) != 0 || entry.path().extension() != ".so") continue;
    const std::string copy = path_ + "/" + name;
    if (!fs::copy_file(entry.path(), copy, error) || chmod(copy.c_str(), 0644) != 0) return;
  }
  // A build directory that cannot be listed leaves error set and the loop empty, which is caught
  // here.
  ok_ = !error && fs::exists(path_ + "/libtorvisk.so");
}

ReadableModuleCopy::~ReadableModuleCopy() {
  std::error_code ignored;
  if (!path_.empty() && getpid() == owner_) std::filesystem::remove_all(path_, ignored);
}

std::string ReadableModuleCopy::AddFile(const std::string& name, const std::string& bytes) {
  const std::string file = path_ + "/" + name;
  std::ofstream(file, std::ios::binary) << bytes;
  if (chmod(file.c_str(), 0644) != 0) ok_ = false;
  return file;
}

void ReadableModuleCopy::UseInEnvironment() const {
  setenv("REGINA_ADDON_DIR", path_.c_str(), 1);
  setenv("LD_LIBRARY_PATH", path_.c_str(), 1);
}

}  // namespace torvisk::test
