// libcurl is loaded when the program first prepares an HTTP exchange, not when it
// starts: commands that make none (--help, a mistyped option, completions) do not map
// and relocate libcurl and the thirty libraries it needs, which is most of their time.

#include "zelo/openapi/curl_library.hpp"

#include <dlfcn.h>

#include <string>

namespace zelo::openapi {
namespace {

constexpr const char* kLibrary = "libcurl.so.4";

std::string loader_error() {
  const char* text = dlerror();
  return text != nullptr ? text : std::string(kLibrary) + ": unknown error";
}

// Binds `slot` to the library's function `name`; false, with the loader's text in
// `error`, when it has none.
template <class Function>
bool bind(void* library, const char* name, Function*& slot, std::string& error) {
  slot = reinterpret_cast<Function*>(dlsym(library, name));
  if (slot == nullptr) error = loader_error();
  return slot != nullptr;
}

Result<const CurlLibrary*> load() {
  // Lazy binding: of libcurl's dependencies not linked for immediate binding, only the
  // functions called are bound (9% fewer instructions for a whole query).
  void* library = dlopen(kLibrary, RTLD_LAZY | RTLD_LOCAL);
  if (library == nullptr) return fail("Cannot load libcurl: " + loader_error());
  static CurlLibrary f;
  std::string error;
  const bool bound = bind(library, "curl_global_init", f.global_init, error) &&
                     bind(library, "curl_easy_init", f.easy_init, error) &&
                     bind(library, "curl_easy_setopt", f.easy_setopt, error) &&
                     bind(library, "curl_easy_getinfo", f.easy_getinfo, error) &&
                     bind(library, "curl_easy_cleanup", f.easy_cleanup, error) &&
                     bind(library, "curl_easy_strerror", f.easy_strerror, error) &&
                     bind(library, "curl_multi_init", f.multi_init, error) &&
                     bind(library, "curl_multi_add_handle", f.multi_add_handle, error) &&
                     bind(library, "curl_multi_remove_handle", f.multi_remove_handle, error) &&
                     bind(library, "curl_multi_perform", f.multi_perform, error) &&
                     bind(library, "curl_multi_info_read", f.multi_info_read, error) &&
                     bind(library, "curl_multi_poll", f.multi_poll, error) &&
                     bind(library, "curl_multi_cleanup", f.multi_cleanup, error) &&
                     bind(library, "curl_slist_append", f.slist_append, error) &&
                     bind(library, "curl_slist_free_all", f.slist_free_all, error) &&
                     bind(library, "curl_url", f.url, error) &&
                     bind(library, "curl_url_set", f.url_set, error) &&
                     bind(library, "curl_url_get", f.url_get, error) &&
                     bind(library, "curl_url_cleanup", f.url_cleanup, error) &&
                     bind(library, "curl_free", f.free, error);
  if (!bound) return fail("Cannot load libcurl: " + error);  // too old: a function is missing
  return &f;
}

}  // namespace

const Result<const CurlLibrary*>& curl_library() {
  static const Result<const CurlLibrary*> loaded = load();
  return loaded;
}

}  // namespace zelo::openapi
