#pragma once
// libcurl, loaded when the program first needs it rather than linked: a table of the
// functions the program calls. The program defines none of libcurl's own names, so a
// binary that also links libcurl, or loads something that does, keeps one libcurl.

#include <curl/curl.h>

#include "zelo/openapi/error.hpp"

namespace zelo::openapi {

// Pointers of the types libcurl declares; easy_setopt and easy_getinfo take their
// variadic argument as the functions themselves do.
struct CurlLibrary {
  decltype(&::curl_global_init) global_init = nullptr;
  decltype(&::curl_easy_init) easy_init = nullptr;
  decltype(&::curl_easy_setopt) easy_setopt = nullptr;
  decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&::curl_easy_strerror) easy_strerror = nullptr;
  decltype(&::curl_multi_init) multi_init = nullptr;
  decltype(&::curl_multi_add_handle) multi_add_handle = nullptr;
  decltype(&::curl_multi_remove_handle) multi_remove_handle = nullptr;
  decltype(&::curl_multi_perform) multi_perform = nullptr;
  decltype(&::curl_multi_info_read) multi_info_read = nullptr;
  decltype(&::curl_multi_poll) multi_poll = nullptr;
  decltype(&::curl_multi_cleanup) multi_cleanup = nullptr;
  decltype(&::curl_slist_append) slist_append = nullptr;
  decltype(&::curl_slist_free_all) slist_free_all = nullptr;
  decltype(&::curl_url) url = nullptr;
  decltype(&::curl_url_set) url_set = nullptr;
  decltype(&::curl_url_get) url_get = nullptr;
  decltype(&::curl_url_cleanup) url_cleanup = nullptr;
  decltype(&::curl_free) free = nullptr;
};

// libcurl's functions, every one bound, loading libcurl.so.4 on the first call (from any
// thread); or, for as long as the process runs, why it could not be loaded: "Cannot
// load libcurl: " and the dynamic loader's own text. A program checks it before the
// first exchange, so that a missing or broken libcurl is reported as such.
const Result<const CurlLibrary*>& curl_library();

}  // namespace zelo::openapi
