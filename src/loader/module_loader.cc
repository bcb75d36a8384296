// SPDX-License-Identifier: MIT
// libtorvisk.so as Regina loads it: every entry point, and SemLoad's
// registrations, in a shared object that needs only the C library and the
// interpreter's. The package itself, lib<name>-core.so beside this file
// with the C++ runtime it links, is loaded by the first call that needs
// it: a script that only loads the package pays for none of that.
//
// Built without the C++ library (no exceptions, no run-time types, no
// std:: that is not header-only), so linking it names no libstdc++.
#include <dlfcn.h>
#include <limits.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "frame/function_list.h"
#include "frame/function_table.h"
#include "frame/rexx_host.h"

#define TORVISK_LOADER_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using Entry = APIRET APIENTRY (*)(PCSZ, ULONG, PRXSTRING, PCSZ, PRXSTRING);

enum EntryIndex : unsigned {
#define TORVISK_LOADER_INDEX(ENTRY, Alias, listing) k##ENTRY,
  TORVISK_FUNCTIONS(TORVISK_LOADER_INDEX)
#undef TORVISK_LOADER_INDEX
  kEntryCount
};

const char* const kEntryNames[kEntryCount] = {
#define TORVISK_LOADER_NAME(ENTRY, Alias, listing) #ENTRY,
    TORVISK_FUNCTIONS(TORVISK_LOADER_NAME)
#undef TORVISK_LOADER_NAME
};

// Refused call: Regina raises error 40.
constexpr APIRET kRefused = 40;

pthread_once_t g_loadOnce = PTHREAD_ONCE_INIT;
Entry g_entries[kEntryCount];
bool g_loaded = false;

// This file's real path, as the package's own start sees its module.
bool OwnPath(char (&path)[PATH_MAX]) {
  Dl_info info;
  if (dladdr(reinterpret_cast<void*>(&OwnPath), &info) == 0 || info.dli_fname == nullptr)
    return false;
  return realpath(info.dli_fname, path) != nullptr;
}

void LoadCore() {
  char path[PATH_MAX];
  if (!OwnPath(path)) {
    fprintf(stderr, "torvisk: cannot find the module's own path\n");
    return;
  }
  // lib<name>.so -> lib<name>-core.so in the same directory.
  size_t length = strlen(path);
  const char suffix[] = ".so";
  if (length < sizeof suffix || strcmp(path + length - (sizeof suffix - 1), suffix) != 0 ||
      length + sizeof "-core" > sizeof path) {
    fprintf(stderr, "torvisk: %s is not named lib<name>.so\n", path);
    return;
  }
  strcpy(path + length - (sizeof suffix - 1), "-core.so");
  void* core = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (core == nullptr) {
    fprintf(stderr, "torvisk: %s\n", dlerror());
    return;
  }
  for (unsigned i = 0; i < kEntryCount; ++i) {
    g_entries[i] = reinterpret_cast<Entry>(dlsym(core, kEntryNames[i]));
    if (g_entries[i] == nullptr) {
      fprintf(stderr, "torvisk: %s has no %s\n", path, kEntryNames[i]);
      return;
    }
  }
  g_loaded = true;  // kept loaded until the process ends
}

// The name the host finds this module by: the file's base name without
// "lib" and ".so", as the package's own start computes it.
bool OwnBaseName(char (&name)[256]) {
  char path[PATH_MAX];
  if (!OwnPath(path)) return false;
  const char* base = strrchr(path, '/');
  base = base ? base + 1 : path;
  size_t length = strlen(base);
  if (length > 3 && strcmp(base + length - 3, ".so") == 0)
    length -= 3;
  else if (const char* dot = strstr(base, ".so."))
    length = static_cast<size_t>(dot - base);
  if (length > 3 && strncmp(base, "lib", 3) == 0) {
    base += 3;
    length -= 3;
  }
  if (length == 0) return false;
  if (length > sizeof name - 1) length = sizeof name - 1;
  memcpy(name, base, length);
  name[length] = '\0';
  return true;
}

// SemLoad without arguments registers the functions here, without the
// package; anything else (its message for arguments) is the package's.
bool RegisterHere(ULONG argc, PRXSTRING result) {
  char module[256];
  if (argc != 0 || result == nullptr || result->strptr == nullptr || result->strlength < 2 ||
      !OwnBaseName(module))
    return false;
  for (const char* function : torvisk::FunctionTable)
    RexxRegisterFunctionDll(function, module, function);
  result->strptr[0] = '0';
  result->strptr[1] = '\0';
  result->strlength = 1;
  return true;
}

APIRET Forward(unsigned index, PCSZ name, ULONG argc, PRXSTRING argv, PCSZ queue,
               PRXSTRING result) {
  if (index == kSEMLOAD && RegisterHere(argc, result)) return 0;
  pthread_once(&g_loadOnce, LoadCore);
  if (!g_loaded) return kRefused;
  return g_entries[index](name, argc, argv, queue, result);
}

}  // namespace

#define TORVISK_LOADER_FORWARD(ENTRY, Alias, listing)                                      \
  TORVISK_LOADER_EXPORT APIRET APIENTRY ENTRY(PCSZ name, ULONG argc, PRXSTRING argv,        \
                                              PCSZ queue, PRXSTRING result) {              \
    return Forward(k##ENTRY, name, argc, argv, queue, result);                             \
  }                                                                                        \
  TORVISK_LOADER_EXPORT APIRET APIENTRY Alias(PCSZ, ULONG, PRXSTRING, PCSZ, PRXSTRING)      \
      __attribute__((alias(#ENTRY)));
TORVISK_FUNCTIONS(TORVISK_LOADER_FORWARD)
#undef TORVISK_LOADER_FORWARD
