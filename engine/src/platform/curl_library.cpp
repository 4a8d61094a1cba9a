#include "platform/curl_library.hpp"

#include <dlfcn.h>

namespace brisol::platform {

namespace {

template <class Fn>
bool bind(void* handle, const char* name, Fn& out) {
  out = reinterpret_cast<Fn>(::dlsym(handle, name));
  return out != nullptr;
}

const CurlLibrary* load() {
  void* handle = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return nullptr;
  static CurlLibrary lib;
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
  if (!bound || lib.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return nullptr;
  return &lib;
}

}  // namespace

const CurlLibrary* curl_library() {
  static const CurlLibrary* const lib = load();
  return lib;
}

}  // namespace brisol::platform
