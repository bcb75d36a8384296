// SPDX-License-Identifier: MIT
// libcurl, loaded when the first cluster client is made. Linked in, it
// and the TLS, Kerberos and LDAP libraries it pulls in would be loaded
// into every script that loads the package, cluster or not, and cost more
// than the rest of the package's load.
#pragma once

#include <curl/curl.h>

namespace torvisk::platform::cluster::internal {

struct CurlLibrary {
  CURL* (*easy_init)();
  void (*easy_cleanup)(CURL*);
  void (*easy_reset)(CURL*);
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
  CURLcode (*easy_perform)(CURL*);
  curl_slist* (*slist_append)(curl_slist*, const char*);
  void (*slist_free_all)(curl_slist*);
  CURLM* (*multi_init)();
  CURLMcode (*multi_add_handle)(CURLM*, CURL*);
  CURLMcode (*multi_remove_handle)(CURLM*, CURL*);
  CURLMcode (*multi_perform)(CURLM*, int*);
  CURLMcode (*multi_poll)(CURLM*, curl_waitfd[], unsigned int, int, int*);
  CURLMcode (*multi_cleanup)(CURLM*);
  CURLMsg* (*multi_info_read)(CURLM*, int*);
};

// The library, loaded and initialised on the first call; nullptr, on
// this and every later call, when it cannot be loaded. It stays loaded
// for the life of the process: its global state (the TLS library's among
// it) cannot be torn down safely while other code may use it.
const CurlLibrary* Curl();

}  // namespace torvisk::platform::cluster::internal
