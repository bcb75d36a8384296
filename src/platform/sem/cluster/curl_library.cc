// SPDX-License-Identifier: MIT
#include "platform/sem/cluster/curl_library.h"

#include <dlfcn.h>

#include <mutex>

#include "platform/module_end.h"

namespace torvisk::platform::cluster::internal {
namespace {

// The soname of libcurl 7 and 8 alike.
constexpr const char* kCurlSoname = "libcurl.so.4";

// Looks up one symbol and stores it as the type of the pointer passed in. The cast checks nothing,
// so each field in CurlLibrary must match the signature of the libcurl function it is filled from.
template <typename Function>
bool Find(void* library, const char* name, Function* out) {
  *out = reinterpret_cast<Function>(dlsym(library, name));
  return *out != nullptr;
}

const CurlLibrary* Load() {
  // RTLD_NOW resolves undefined functions here, so a missing dependency fails the load instead of
  // a later call. RTLD_LOCAL keeps libcurl's symbols from resolving references in libraries loaded
  // afterwards.
  void* library = dlopen(kCurlSoname, RTLD_NOW | RTLD_LOCAL);
  if (!library) return nullptr;
  static CurlLibrary curl;
  CURLcode (*global_init)(long) = nullptr;
  // The chain stops at the first missing name, leaving the table partly filled; it is then never
  // handed out.
  bool found = Find(library, "curl_global_init", &global_init) &&
               Find(library, "curl_easy_init", &curl.easy_init) &&
               Find(library, "curl_easy_cleanup", &curl.easy_cleanup) &&
               Find(library, "curl_easy_reset", &curl.easy_reset) &&
               Find(library, "curl_easy_setopt", &curl.easy_setopt) &&
               Find(library, "curl_easy_getinfo", &curl.easy_getinfo) &&
               Find(library, "curl_easy_perform", &curl.easy_perform) &&
               Find(library, "curl_slist_append", &curl.slist_append) &&
               Find(library, "curl_slist_free_all", &curl.slist_free_all) &&
               Find(library, "curl_multi_init", &curl.multi_init) &&
               Find(library, "curl_multi_add_handle", &curl.multi_add_handle) &&
               Find(library, "curl_multi_remove_handle", &curl.multi_remove_handle) &&
               Find(library, "curl_multi_perform", &curl.multi_perform) &&
               Find(library, "curl_multi_poll", &curl.multi_poll) &&
               Find(library, "curl_multi_cleanup", &curl.multi_cleanup) &&
               Find(library, "curl_multi_info_read", &curl.multi_info_read);
  // The short circuit matters: global_init is called only when every lookup succeeded, so it is
  // not null here.
  if (!found || global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    dlclose(library);
    return nullptr;
  }
  // The TLS library registered its exit clean-up just now; the keep-alive
  // thread must have ended and the lease been revoked before it runs.
  EndModuleBeforeLaterExitHandlers();
  return &curl;
}

}  // namespace

const CurlLibrary* Curl() {
  static std::once_flag once;
  static const CurlLibrary* loaded = nullptr;
  // Threads arriving during the first load wait for it to finish. A null result also counts as
  // done, so a failed load is not tried again.
  std::call_once(once, [] { loaded = Load(); });
  return loaded;
}

}  // namespace torvisk::platform::cluster::internal
