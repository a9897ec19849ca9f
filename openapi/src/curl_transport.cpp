#include "zelo/openapi/curl_transport.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <mutex>
#include <utility>

#include "zelo/common/ascii.hpp"
#include "zelo/openapi/url.hpp"

namespace zelo::openapi {

// Not in the anonymous namespace: CurlTransport::Handles, a member of a class with
// linkage, holds one.
namespace curl_detail {

// What one exchange has received so far; written by libcurl's callbacks.
struct Transfer {
  CURL* easy = nullptr;
  const BodyWanted* body_wanted = nullptr;
  int status = 0;
  std::optional<std::string> retry_after;
  std::optional<std::string> location;
  bool in_head = false;           // a response head has begun and not yet ended
  bool head_done = false;         // the head of the final response has arrived
  bool body_skipped = false;      // the body was not wanted and the exchange was cut short
  bool redirect_pending = false;  // a redirect head has ended; its location was not requested yet
  bool was_secure = false;        // a request of this exchange has gone out over https
  bool redirect_refused = false;  // from https to http: stopped before anything was sent there
  std::string redirect_from;      // the URL whose answer was the latest redirect
  std::chrono::steady_clock::time_point head_at;
  std::string body;
  std::exception_ptr thrown;      // what a callback caught; libcurl was told to stop
};

}  // namespace curl_detail

namespace {

using Clock = std::chrono::steady_clock;
using curl_detail::Transfer;

// Runs a callback's work; an exception must not cross libcurl, so it is kept for after
// the transfer and libcurl gets `abort` instead.
template <typename Work>
auto guarded(Transfer& t, decltype(std::declval<Work>()()) abort, Work&& work) noexcept {
  try {
    return work();
  } catch (...) {
    t.thrown = std::current_exception();
    return abort;
  }
}

std::string_view trim(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// The URL's lower-case scheme when libcurl can parse it, "" otherwise.
std::string usable_scheme(const std::string& url) {
  CURLU* parsed = curl_url();
  if (parsed == nullptr) return {};
  std::string scheme;
  char* part = nullptr;
  if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
      curl_url_get(parsed, CURLUPART_SCHEME, &part, 0) == CURLUE_OK) {
    scheme = part;
  }
  curl_free(part);
  curl_url_cleanup(parsed);
  return scheme;
}

// A status line begins a new response: interim, redirect or final.
void on_status_line(Transfer& t, std::string_view line) {
  std::size_t space = line.find(' ');
  t.status = 0;
  for (std::size_t i = space + 1; space != std::string_view::npos && i < line.size() && i < space + 4; ++i) {
    if (line[i] < '0' || line[i] > '9') break;
    t.status = t.status * 10 + (line[i] - '0');
  }
  t.retry_after.reset();
  t.location.reset();
  t.in_head = true;
  t.redirect_pending = false;
}

// Bodies announced with at least this many bytes are read into a block reserved
// beforehand; room is made for an announced body up to the upper limit only.
constexpr std::uint64_t kLargeReplyBytes = std::uint64_t{1} << 20;
constexpr std::uint64_t kReservedBodyLimit = std::uint64_t{256} << 20;

// A large announced body is read into one block reserved beforehand.
void make_room_for_body(Transfer& t) {
  curl_off_t length = -1;
  if (curl_easy_getinfo(t.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK || length <= 0) return;
  const auto bytes = static_cast<std::uint64_t>(length);
  if (bytes < kLargeReplyBytes || bytes > kReservedBodyLimit) return;
  t.body.reserve(bytes);
}

// The end of a head; false stops the transfer.
bool on_head_end(Transfer& t) {
  t.in_head = false;
  const bool followed = t.status / 100 == 3 && t.location;
  if (followed) {
    char* here = nullptr;
    curl_easy_getinfo(t.easy, CURLINFO_EFFECTIVE_URL, &here);
    t.redirect_from = here != nullptr ? here : "";
    t.redirect_pending = true;
  }
  if (t.status >= 200 && !followed) {
    t.head_done = true;
    t.head_at = Clock::now();
    if (!(*t.body_wanted)(t.status)) {
      t.body_skipped = true;
      return false;  // the connection is dropped unread
    }
    make_room_for_body(t);
  }
  return true;
}

// Keeps the first "retry-after" and "location" of the current head.
void on_header_field(Transfer& t, std::string_view line) {
  std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return;
  std::string_view name = trim(line.substr(0, colon));
  if (equals_ignoring_case(name, "retry-after") && !t.retry_after) t.retry_after = std::string(trim(line.substr(colon + 1)));
  if (equals_ignoring_case(name, "location") && !t.location) t.location = std::string(trim(line.substr(colon + 1)));
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  return guarded(t, std::size_t{0}, [&] {
    const std::size_t length = size * count;
    std::string_view line(data, length);
    if (line.starts_with("HTTP/")) {
      on_status_line(t, line);
    } else if (trim(line).empty()) {
      if (!on_head_end(t)) return std::size_t{0};
    } else {
      on_header_field(t, line);
    }
    return length;
  });
}

// Called before each request goes out, the first and every redirected one, with the
// scheme libcurl itself resolved for it. A request that started on http is not limited
// to https redirects by libcurl; once it has been on https it must not go on in clear
// text, and is stopped before anything is sent.
int on_request(void* user, char*, char*, int, int) {
  auto& t = *static_cast<Transfer*>(user);
  const char* scheme = nullptr;
  curl_easy_getinfo(t.easy, CURLINFO_SCHEME, &scheme);
  const bool secure = scheme != nullptr && equals_ignoring_case(scheme, "https");
  if (t.was_secure && !secure) {
    t.redirect_refused = true;
    return CURL_PREREQFUNC_ABORT;
  }
  t.was_secure = t.was_secure || secure;
  t.redirect_pending = false;
  return CURL_PREREQFUNC_OK;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  return guarded(t, std::size_t{0}, [&] {
    t.body.append(data, size * count);
    return size * count;
  });
}

// `redirect_pending`: the failure came while a redirect was to be followed.
TransportFailure::Kind failure_kind(CURLcode code, bool redirect_pending) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return TransportFailure::Kind::timeout;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
      return TransportFailure::Kind::connect;
    case CURLE_TOO_MANY_REDIRECTS:
      return TransportFailure::Kind::redirect;
    case CURLE_UNSUPPORTED_PROTOCOL:  // also an answer without a status line (HTTP/0.9)
    case CURLE_URL_MALFORMAT:
      return redirect_pending ? TransportFailure::Kind::redirect : TransportFailure::Kind::send;
    default:
      return TransportFailure::Kind::send;
  }
}

// How driving one transfer ended.
struct Ending {
  bool finished = false;      // libcurl completed the transfer, with `result`
  bool out_of_time = false;   // the head or body time limit ran out first
  CURLcode result = CURLE_OK;
};

// The URL libcurl last used (after redirects), or `fallback`.
std::string effective_url(CURL* easy, const std::string& fallback) {
  char* effective = nullptr;
  curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective);
  return effective != nullptr ? effective : fallback;
}

// A whole final head arrived. libcurl reports a head cut short by the end of the
// connection as a success, hence `in_head`.
bool got_response(const Transfer& t, const Ending& ending) {
  return t.head_done || (ending.finished && ending.result == CURLE_OK && !t.in_head);
}

// The response, its body only when read whole.
HttpResponse response_of(Transfer& t, const Ending& ending, std::string url) {
  HttpResponse response;
  response.status = t.status;
  if (response.status == 0) {
    long code = 0;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &code);
    response.status = static_cast<int>(code);
  }
  response.retry_after = std::move(t.retry_after);
  response.body_read = !t.body_skipped && ending.finished && ending.result == CURLE_OK;
  if (response.body_read) response.body = std::move(t.body);
  response.url = std::move(url);
  return response;
}

// A redirect failure names the URL that answered with the redirect.
TransportFailure failure_of(Transfer& t, const Ending& ending, std::string url) {
  if (ending.out_of_time) return {TransportFailure::Kind::timeout, std::move(url)};
  const TransportFailure::Kind kind =
      t.redirect_refused ? TransportFailure::Kind::redirect : failure_kind(ending.result, t.redirect_pending);
  if (kind == TransportFailure::Kind::redirect && !t.redirect_from.empty()) url = std::move(t.redirect_from);
  return {kind, std::move(url)};
}

}  // namespace

struct CurlTransport::Handles {
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  curl_slist* get_headers = nullptr;
  curl_slist* post_headers = nullptr;
  CurlSettings settings;
  Transfer transfer;

  ~Handles() {
    if (easy != nullptr) curl_easy_cleanup(easy);
    if (multi != nullptr) curl_multi_cleanup(multi);
    curl_slist_free_all(get_headers);
    curl_slist_free_all(post_headers);
  }

  // The header lists of GET and POST; the settings keep no copy of the credential.
  CURLcode make_header_lists() {
    // "Expect:" keeps libcurl from waiting for "100 Continue" before large bodies.
    for (std::string line : {"authorization: " + settings.authorization, "user-agent: " + settings.user_agent,
                             std::string("Expect:")}) {
      get_headers = curl_slist_append(get_headers, line.c_str());
      post_headers = curl_slist_append(post_headers, line.c_str());
    }
    post_headers = curl_slist_append(post_headers, "content-type: application/json");
    settings.authorization.clear();
    return get_headers == nullptr || post_headers == nullptr ? CURLE_OUT_OF_MEMORY : CURLE_OK;
  }

  // The options every exchange shares.
  CURLcode set_options() {
    const HttpLimits& limits = settings.limits;
    CURLcode rc = CURLE_OK;
    auto set = [&](CURLoption option, auto value) {
      if (rc == CURLE_OK) rc = curl_easy_setopt(easy, option, value);
    };
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_FOLLOWLOCATION, 1L);
    set(CURLOPT_MAXREDIRS, 10L);
    set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.head.count()));
    set(CURLOPT_TIMEOUT_MS, static_cast<long>((limits.head + limits.body).count()));
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    if (settings.ca_file || settings.ca_directory) {
      // Null clears libcurl's built-in default, which would otherwise be loaded too:
      // a directory alone reads only the certificates a chain needs.
      const char* file = settings.ca_file ? settings.ca_file->c_str() : nullptr;
      const char* directory = settings.ca_directory ? settings.ca_directory->c_str() : nullptr;
      set(CURLOPT_CAINFO, file);
      set(CURLOPT_PROXY_CAINFO, file);
      set(CURLOPT_CAPATH, directory);
      set(CURLOPT_PROXY_CAPATH, directory);
    }
    set(CURLOPT_HEADERFUNCTION, &on_header);
    set(CURLOPT_HEADERDATA, static_cast<void*>(&transfer));
    set(CURLOPT_WRITEFUNCTION, &on_body);
    set(CURLOPT_WRITEDATA, static_cast<void*>(&transfer));
    set(CURLOPT_PREREQFUNCTION, &on_request);
    set(CURLOPT_PREREQDATA, static_cast<void*>(&transfer));
    return rc;
  }

  // The URL, and the proxy its scheme is sent through.
  void set_target(const std::string& url, const std::string& scheme) {
    const std::string proxy = proxy_for_scheme(settings.proxies, scheme);
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROXY, proxy.c_str());  // "" also keeps libcurl from reading proxies itself
    // Never null: libcurl would then read NO_PROXY from the process itself.
    curl_easy_setopt(easy, CURLOPT_NOPROXY, settings.proxies.no_proxy ? settings.proxies.no_proxy->c_str() : "");
  }

  // The method, its headers and the body of a POST.
  void set_method(const HttpRequest& request) {
    if (request.method == HttpRequest::Method::post) {
      static const std::string no_body;
      const std::string& body = request.json_body ? *request.json_body : no_body;
      curl_easy_setopt(easy, CURLOPT_POST, 1L);
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.data());
      curl_easy_setopt(easy, CURLOPT_HTTPHEADER, post_headers);
    } else {
      curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
      curl_easy_setopt(easy, CURLOPT_HTTPHEADER, get_headers);
    }
  }

  // The transfer's result once libcurl has completed it.
  std::optional<CURLcode> completion() {
    std::optional<CURLcode> result;
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == easy) result = message->data.result;
    }
    return result;
  }

  // Drives the transfer until it completes or the time limit of its phase (head, then
  // body) runs out.
  Ending perform() {
    const auto start = Clock::now();
    Ending ending;
    curl_multi_add_handle(multi, easy);
    while (true) {
      int running = 0;
      if (curl_multi_perform(multi, &running) != CURLM_OK) {
        ending.result = CURLE_SEND_ERROR;
        break;
      }
      if (std::optional<CURLcode> result = completion()) {
        ending.finished = true;
        ending.result = *result;
        break;
      }
      const auto now = Clock::now();
      const auto deadline = transfer.head_done ? transfer.head_at + settings.limits.body : start + settings.limits.head;
      if (now >= deadline) {
        ending.out_of_time = true;
        break;
      }
      auto wait = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
      curl_multi_poll(multi, nullptr, 0, static_cast<int>(std::clamp<long long>(wait, 1, 1000)), nullptr);
    }
    curl_multi_remove_handle(multi, easy);  // abandons an unfinished exchange and its connection
    return ending;
  }
};

CurlTransport::CurlTransport(std::unique_ptr<Handles> handles) : handles_(std::move(handles)) {}
CurlTransport::~CurlTransport() = default;

Result<std::unique_ptr<CurlTransport>> CurlTransport::create(CurlSettings settings) {
  static std::once_flag global_init;
  static CURLcode global_result = CURLE_OK;
  std::call_once(global_init, [] { global_result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (global_result != CURLE_OK) return fail(curl_easy_strerror(global_result));

  auto h = std::make_unique<Handles>();
  h->settings = std::move(settings);
  h->easy = curl_easy_init();
  h->multi = curl_multi_init();
  if (h->easy == nullptr || h->multi == nullptr) return fail(curl_easy_strerror(CURLE_FAILED_INIT));
  if (CURLcode rc = h->make_header_lists(); rc != CURLE_OK) return fail(curl_easy_strerror(rc));
  if (CURLcode rc = h->set_options(); rc != CURLE_OK) return fail(curl_easy_strerror(rc));
  return std::unique_ptr<CurlTransport>(new CurlTransport(std::move(h)));
}

std::expected<HttpResponse, TransportFailure> CurlTransport::send(const HttpRequest& request,
                                                                  const BodyWanted& body_wanted) {
  Handles& h = *handles_;
  const std::string url = prepare_url(request.url);
  const std::string scheme = usable_scheme(url);
  if (scheme != "http" && scheme != "https") return std::unexpected(TransportFailure{TransportFailure::Kind::builder, ""});

  Transfer& t = h.transfer;
  t = Transfer{};
  t.easy = h.easy;
  t.body_wanted = &body_wanted;
  h.set_target(url, scheme);
  h.set_method(request);
  // From https, libcurl itself refuses to follow a redirect anywhere but https.
  curl_easy_setopt(h.easy, CURLOPT_REDIR_PROTOCOLS_STR, scheme == "https" ? "https" : "http,https");
  const Ending ending = h.perform();
  if (t.thrown) std::rethrow_exception(std::exchange(t.thrown, nullptr));

  std::string response_url = effective_url(h.easy, url);
  if (got_response(t, ending)) return response_of(t, ending, std::move(response_url));
  return std::unexpected(failure_of(t, ending, std::move(response_url)));
}

}  // namespace zelo::openapi
