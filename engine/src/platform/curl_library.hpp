// libcurl, loaded the first time the engine goes online instead of at every start. With the
// libraries it brings (TLS, Kerberos, LDAP, compression) it was most of the engine's start-up
// time, and most commands never make a request.
#pragma once

#include <curl/curl.h>

namespace brisol::platform {

// The libcurl functions the HTTP client calls.
struct CurlLibrary {
  decltype(&curl_global_init) global_init;
  decltype(&curl_easy_init) easy_init;
  decltype(&curl_easy_setopt) easy_setopt;
  decltype(&curl_easy_perform) easy_perform;
  decltype(&curl_easy_getinfo) easy_getinfo;
  decltype(&curl_easy_cleanup) easy_cleanup;
  decltype(&curl_easy_strerror) easy_strerror;
  decltype(&curl_slist_append) slist_append;
  decltype(&curl_slist_free_all) slist_free_all;
  decltype(&curl_share_init) share_init;
  decltype(&curl_share_setopt) share_setopt;
  decltype(&curl_share_cleanup) share_cleanup;
  decltype(&curl_url) url;
  decltype(&curl_url_cleanup) url_cleanup;
  decltype(&curl_url_set) url_set;
  decltype(&curl_url_get) url_get;
  decltype(&curl_free) free;
};

// The loaded library, globally initialised once; nullptr when it cannot be loaded.
const CurlLibrary* curl_library();

}  // namespace brisol::platform
