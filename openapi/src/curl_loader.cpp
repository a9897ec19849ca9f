// libcurl is loaded when the program first prepares an HTTP exchange, not when it
// starts: commands that make none (--help, a mistyped option, completions) do not
// map and relocate libcurl and the thirty libraries it needs, which is most of their
// time. The functions of libcurl the program calls are defined here and forward to the
// loaded library; the program is not linked with it.

#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdarg>

namespace {

// The library, loaded on first use; null when it cannot be. Lazy binding: of its
// dependencies not linked for immediate binding, only the functions called are bound
// (9% fewer instructions for a whole query).
void* library() {
  static void* handle = dlopen("libcurl.so.4", RTLD_LAZY | RTLD_LOCAL);
  return handle;
}

template <class Function>
Function* find(const char* name) {
  void* handle = library();
  return handle == nullptr ? nullptr : reinterpret_cast<Function*>(dlsym(handle, name));
}

}  // namespace

// Each forwards to libcurl's function of the same name, looked up once; `failed` is
// the answer when libcurl is missing.
#define ZELO_FORWARD(result, name, failed, params, args)       \
  result name params {                                         \
    static auto* const target = find<decltype(::name)>(#name); \
    if (target == nullptr) return failed;                      \
    return target args;                                        \
  }

extern "C" {

ZELO_FORWARD(CURLcode, curl_global_init, CURLE_FAILED_INIT, (long flags), (flags))
ZELO_FORWARD(CURL*, curl_easy_init, nullptr, (), ())
ZELO_FORWARD(CURLM*, curl_multi_init, nullptr, (), ())
ZELO_FORWARD(CURLU*, curl_url, nullptr, (), ())
ZELO_FORWARD(curl_slist*, curl_slist_append, nullptr, (curl_slist * list, const char* text), (list, text))
ZELO_FORWARD(CURLMcode, curl_multi_add_handle, CURLM_BAD_HANDLE, (CURLM * multi, CURL* easy), (multi, easy))
ZELO_FORWARD(CURLMcode, curl_multi_remove_handle, CURLM_BAD_HANDLE, (CURLM * multi, CURL* easy), (multi, easy))
ZELO_FORWARD(CURLMcode, curl_multi_perform, CURLM_BAD_HANDLE, (CURLM * multi, int* running), (multi, running))
ZELO_FORWARD(CURLMsg*, curl_multi_info_read, nullptr, (CURLM * multi, int* queued), (multi, queued))
ZELO_FORWARD(CURLMcode, curl_multi_poll, CURLM_BAD_HANDLE,
             (CURLM * multi, curl_waitfd* fds, unsigned int count, int timeout_ms, int* ready),
             (multi, fds, count, timeout_ms, ready))
ZELO_FORWARD(CURLMcode, curl_multi_cleanup, CURLM_BAD_HANDLE, (CURLM * multi), (multi))
ZELO_FORWARD(CURLUcode, curl_url_set, CURLUE_OUT_OF_MEMORY,
             (CURLU * url, CURLUPart part, const char* text, unsigned int flags), (url, part, text, flags))
ZELO_FORWARD(CURLUcode, curl_url_get, CURLUE_OUT_OF_MEMORY,
             (CURLU * url, CURLUPart part, char** text, unsigned int flags), (url, part, text, flags))

void curl_easy_cleanup(CURL* easy) {
  static auto* const target = find<decltype(::curl_easy_cleanup)>("curl_easy_cleanup");
  if (target != nullptr) target(easy);
}

void curl_slist_free_all(curl_slist* list) {
  static auto* const target = find<decltype(::curl_slist_free_all)>("curl_slist_free_all");
  if (target != nullptr) target(list);
}

void curl_url_cleanup(CURLU* url) {
  static auto* const target = find<decltype(::curl_url_cleanup)>("curl_url_cleanup");
  if (target != nullptr) target(url);
}

void curl_free(void* pointer) {
  static auto* const target = find<decltype(::curl_free)>("curl_free");
  if (target != nullptr) target(pointer);
}

const char* curl_easy_strerror(CURLcode code) {
  static auto* const target = find<decltype(::curl_easy_strerror)>("curl_easy_strerror");
  if (target == nullptr) return "libcurl (libcurl.so.4) could not be loaded";
  return target(code);
}

// These definitions keep curl.h's signatures, whose last named parameter is an enum; every
// ABI passes it as the int it promotes to, as libcurl's own definitions assume.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wvarargs"
#endif

// The one argument, taken as its option's type says (as libcurl itself does).
CURLcode curl_easy_setopt(CURL* easy, CURLoption option, ...) {
  static auto* const target = find<decltype(::curl_easy_setopt)>("curl_easy_setopt");
  if (target == nullptr) return CURLE_FAILED_INIT;
  va_list args;
  va_start(args, option);
  CURLcode rc;
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    rc = target(easy, option, va_arg(args, long));
  } else if (option >= CURLOPTTYPE_OFF_T && option < CURLOPTTYPE_BLOB) {
    rc = target(easy, option, va_arg(args, curl_off_t));
  } else {
    rc = target(easy, option, va_arg(args, void*));  // data, callbacks, blobs
  }
  va_end(args);
  return rc;
}

// Every piece of information is written through a pointer.
CURLcode curl_easy_getinfo(CURL* easy, CURLINFO info, ...) {
  static auto* const target = find<decltype(::curl_easy_getinfo)>("curl_easy_getinfo");
  if (target == nullptr) return CURLE_FAILED_INIT;
  va_list args;
  va_start(args, info);
  CURLcode rc = target(easy, info, va_arg(args, void*));
  va_end(args);
  return rc;
}

#if defined(__clang__)
#pragma clang diagnostic pop
#endif

}  // extern "C"
