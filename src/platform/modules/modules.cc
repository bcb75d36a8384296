// SPDX-License-Identifier: MIT
// Modules are shared objects. The package module is a fixed record; a
// language module is a dlopen handle plus the resource table it exports.
#include "platform/modules/modules.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstring>
#include <mutex>
#include <set>
#include <string>

#include "platform/modules/resource_table.h"

namespace {

struct LoadedModule {
  void* library;  // null for the package module itself
  const TorviskResourceTable* resources;
};

LoadedModule& OwnModuleRecord() {
  static LoadedModule own{nullptr, &torvisk_builtin_resource_table};
  return own;
}

// Live language modules; guards against freeing or reading a stale handle.
// Never destroyed: module end may still free a module after static
// destructors of the process have run.
std::mutex& RegistryLock() {
  static auto* lock = new std::mutex;
  return *lock;
}
std::set<LoadedModule*>& LiveModules() {
  static auto* live = new std::set<LoadedModule*>;
  return *live;
}

LoadedModule* Lookup(HMODULE module) {
  auto* record = reinterpret_cast<LoadedModule*>(module);
  if (record == &OwnModuleRecord()) return record;
  std::lock_guard<std::mutex> hold(RegistryLock());
  return LiveModules().count(record) ? record : nullptr;
}

std::string OwnPath() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&DosOwnModule), &info) == 0 || info.dli_fname == nullptr)
    return std::string();
  char resolved[PATH_MAX];
  if (realpath(info.dli_fname, resolved) != nullptr) return resolved;
  return info.dli_fname;
}

bool IsRegularFile(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

const TorviskResourceTable* FindTable(void* library) {
  auto* table = static_cast<const TorviskResourceTable*>(dlsym(library, kTorviskResourceSymbol));
  if (table == nullptr || table->magic != kTorviskResourceMagic) return nullptr;
  return table;
}

void* Open(const std::string& file, bool* found) {
  std::string own = OwnPath();
  std::string dir = own.substr(0, own.rfind('/') == std::string::npos ? 0 : own.rfind('/'));
  if (!dir.empty()) {
    std::string beside = dir + "/" + file;
    if (IsRegularFile(beside)) {
      *found = true;
      return dlopen(beside.c_str(), RTLD_NOW | RTLD_LOCAL);
    }
  }
  void* library = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library != nullptr) *found = true;
  return library;
}

}  // namespace

uint32_t FindResource(const TorviskResourceTable* table, uint32_t type, uint32_t id,
                      const void** bytes, uint32_t* size) {
  if (table != nullptr && table->entries != nullptr) {
    for (uint32_t i = 0; i < table->count; ++i) {
      const TorviskResource& entry = table->entries[i];
      if (entry.type == type && entry.id == id) {
        *bytes = entry.bytes;
        if (size != nullptr) *size = entry.size;
        return NO_ERROR;
      }
    }
  }
  return ERROR_INVALID_PARAMETER;  // the original's answer for a missing resource
}

HMODULE DosOwnModule() { return reinterpret_cast<HMODULE>(&OwnModuleRecord()); }

uint32_t DosLoadModule(const char* name, HMODULE* module) {
  if (module == nullptr || name == nullptr) return ERROR_INVALID_PARAMETER;
  *module = 0;
  // A language module is named, never given as a path.
  if (*name == '\0' || std::strpbrk(name, "/\\") != nullptr) return ERROR_FILE_NOT_FOUND;
  std::string base = name;
  bool found = false;
  void* library = Open("lib" + base + ".so", &found);
  if (library == nullptr && !found) {
    // Module names are not case-sensitive on the original system.
    std::string lower = base;
    for (char& c : lower)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (lower != base) library = Open("lib" + lower + ".so", &found);
  }
  if (library == nullptr) return found ? ERROR_BAD_EXE_FORMAT : ERROR_FILE_NOT_FOUND;
  auto* record = new LoadedModule{library, FindTable(library)};
  {
    std::lock_guard<std::mutex> hold(RegistryLock());
    LiveModules().insert(record);
  }
  *module = reinterpret_cast<HMODULE>(record);
  return NO_ERROR;
}

uint32_t DosFreeModule(HMODULE module) {
  auto* record = reinterpret_cast<LoadedModule*>(module);
  if (record == &OwnModuleRecord()) return NO_ERROR;  // the package stays loaded
  {
    std::lock_guard<std::mutex> hold(RegistryLock());
    if (LiveModules().erase(record) == 0) return ERROR_INVALID_HANDLE;
  }
  dlclose(record->library);
  delete record;
  return NO_ERROR;
}

uint32_t DosQueryModuleName(HMODULE module, uint32_t size, char* buffer) {
  if (buffer == nullptr || size == 0) return ERROR_INVALID_PARAMETER;
  if (Lookup(module) != &OwnModuleRecord()) return ERROR_INVALID_HANDLE;
  std::string path = OwnPath();
  if (path.empty()) return ERROR_INVALID_HANDLE;
  if (path.size() + 1 > size) return ERROR_BAD_LENGTH;
  std::memcpy(buffer, path.c_str(), path.size() + 1);
  return NO_ERROR;
}

uint32_t DosGetResource(HMODULE module, uint32_t type, uint32_t id, const void** bytes,
                        uint32_t* size) {
  if (bytes == nullptr) return ERROR_INVALID_PARAMETER;
  *bytes = nullptr;
  LoadedModule* record = Lookup(module);
  if (record == nullptr) return ERROR_INVALID_HANDLE;
  return FindResource(record->resources, type, id, bytes, size);
}

uint32_t DosFreeResource(const void* bytes) {
  // Resources live in the module's image; nothing to give back.
  return bytes == nullptr ? ERROR_INVALID_PARAMETER : NO_ERROR;
}
