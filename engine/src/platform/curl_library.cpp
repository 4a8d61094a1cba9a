/*
 * Builds one table of libcurl function pointers on first use and hands out the same pointer
 * afterwards. Windows fills it from linked symbols, other systems through dlopen and dlsym. Either
 * way curl's global initialisation must succeed first, so a non-null result is ready for calls.
 */
#include "platform/curl_library.hpp"

#ifndef _WIN32
#include <dlfcn.h>
#endif

namespace brisol::platform {

namespace {

#ifndef _WIN32
template <class Fn>
bool bind(void* handle, const char* name, Fn& out) {
  out = reinterpret_cast<Fn>(::dlsym(handle, name));
  return out != nullptr;
}
#endif

#ifdef _WIN32
// Linked as usual there.
const CurlLibrary* load() {
  // Positional initialisers: their order must match the field order of CurlLibrary.
  static CurlLibrary lib{curl_global_init,   curl_easy_init,    curl_easy_setopt,
                         curl_easy_perform,  curl_easy_getinfo, curl_easy_cleanup,
                         curl_easy_strerror, curl_slist_append, curl_slist_free_all,
                         curl_share_init,    curl_share_setopt, curl_share_cleanup,
                         curl_url,           curl_url_cleanup,  curl_url_set,
                         curl_url_get,       curl_free};
  if (lib.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return nullptr;
  return &lib;
}
#else
const CurlLibrary* load() {
  // RTLD_NOW resolves the library's undefined functions here, so a missing one fails the load
  // instead of a later call.
  void* handle = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return nullptr;
  static CurlLibrary lib;
  // The chain stops at the first missing symbol, leaving the later pointers null.
  const bool bound =
      bind(handle, "curl_global_init", lib.global_init) &&
      bind(handle, "curl_easy_init", lib.easy_init) &&
      bind(handle, "curl_easy_setopt", lib.easy_setopt) &&
      bind(handle, "curl_easy_perform", lib.easy_perform) &&
      bind(handle, "curl_easy_getinfo", lib.easy_getinfo) &&
      bind(handle, "curl_easy_cleanup", lib.easy_cleanup) &&
      bind(handle, "curl_easy_strerror", lib.easy_strerror) &&
      bind(handle, "curl_slist_append", lib.slist_append) &&
      bind(handle, "curl_slist_free_all", lib.slist_free_all) &&
      bind(handle, "curl_share_init", lib.share_init) &&
      bind(handle, "curl_share_setopt", lib.share_setopt) &&
      bind(handle, "curl_share_cleanup", lib.share_cleanup) && bind(handle, "curl_url", lib.url) &&
      bind(handle, "curl_url_cleanup", lib.url_cleanup) &&
      bind(handle, "curl_url_set", lib.url_set) && bind(handle, "curl_url_get", lib.url_get) &&
      bind(handle, "curl_free", lib.free);
  // bound is tested first, because global_init may itself be null.
  if (!bound || lib.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return nullptr;
  return &lib;
}
#endif

}  // namespace

const CurlLibrary* curl_library() {
  // The static's initialiser runs once even with concurrent first callers, and a null result is
  // kept too, so a failed load is not retried.
  static const CurlLibrary* const lib = load();
  return lib;
}

}  // namespace brisol::platform
