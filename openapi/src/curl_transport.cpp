#include "zelo/openapi/curl_transport.hpp"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <mutex>
#include <utility>

#include "zelo/common/ascii.hpp"
#include "zelo/openapi/curl_library.hpp"
#include "zelo/openapi/url.hpp"

namespace zelo::openapi {

// Not in the anonymous namespace: CurlTransport::Handles, a member of a class with
// linkage, holds one.
namespace curl_detail {

// What one exchange has received so far; written by libcurl's callbacks.
struct Transfer {
  const CurlLibrary* curl = nullptr;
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
  std::uint64_t announced = 0;    // the final response's Content-Length, 0 when unknown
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
std::string usable_scheme(const CurlLibrary& curl, const std::string& url) {
  CURLU* parsed = curl.url();
  if (parsed == nullptr) return {};
  std::string scheme;
  char* part = nullptr;
  if (curl.url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
      curl.url_get(parsed, CURLUPART_SCHEME, &part, 0) == CURLUE_OK) {
    scheme = part;
  }
  curl.free(part);
  curl.url_cleanup(parsed);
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

// Room made for a body before any of it has arrived: its announced length, up to this.
// A length is only a claim; what is held beyond this grows with the bytes received.
constexpr std::uint64_t kReservedBeforeBody = std::uint64_t{64} << 10;

void make_room_for_body(Transfer& t) {
  curl_off_t length = -1;
  if (t.curl->easy_getinfo(t.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK || length <= 0) return;
  t.announced = static_cast<std::uint64_t>(length);
  t.body.reserve(static_cast<std::size_t>(std::min(t.announced, kReservedBeforeBody)));
}

// Room for `more` bytes. A body within its announced length grows eightfold (each
// step copies what has arrived) up to that length, so that it ends in a block of its
// own size; any other doubles.
void grow_body(Transfer& t, std::size_t more) {
  const std::size_t needed = t.body.size() + more;
  if (needed <= t.body.capacity()) return;
  const bool within = t.announced >= needed;
  std::uint64_t room = std::max<std::uint64_t>(needed, std::uint64_t{within ? 8u : 2u} * t.body.capacity());
  if (within) room = std::min(room, t.announced);
  t.body.reserve(static_cast<std::size_t>(room));
}

// The end of a head; false stops the transfer.
bool on_head_end(Transfer& t) {
  t.in_head = false;
  const bool followed = t.status / 100 == 3 && t.location;
  if (followed) {
    char* here = nullptr;
    t.curl->easy_getinfo(t.easy, CURLINFO_EFFECTIVE_URL, &here);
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
  t.curl->easy_getinfo(t.easy, CURLINFO_SCHEME, &scheme);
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
    grow_body(t, size * count);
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

// Completed by libcurl with success, and nothing of ours refused or threw: its
// connection may serve the next exchange.
bool ended_cleanly(const Transfer& t, const Ending& ending) {
  return ending.finished && ending.result == CURLE_OK && !t.body_skipped && !t.thrown;
}

// The URL libcurl last used (after redirects), or `fallback`.
std::string effective_url(const Transfer& t, const std::string& fallback) {
  char* effective = nullptr;
  t.curl->easy_getinfo(t.easy, CURLINFO_EFFECTIVE_URL, &effective);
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
    t.curl->easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &code);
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
  explicit Handles(const CurlLibrary& library) : curl(library) {}
  Handles(const Handles&) = delete;
  Handles& operator=(const Handles&) = delete;

  const CurlLibrary& curl;
  // Every exchange has an easy handle of its own, cleaned up after it: libcurl 7.88
  // keeps a pointer to the previous transfer's freed headers in a reused easy handle,
  // which a folded header line in the next answer then reads. The multi handle keeps
  // the connections from one exchange to the next, and is replaced after an exchange
  // that did not end cleanly, so that nothing of one that was cut off, refused or
  // failed is used again.
  CURLM* multi = nullptr;
  CURL* easy = nullptr;   // made before the exchange it serves
  bool attached = false;  // the easy handle is in the multi handle
  std::uint64_t multi_handles_made = 0;
  curl_slist* get_headers = nullptr;
  curl_slist* post_headers = nullptr;
  CurlSettings settings;
  Transfer transfer;

  ~Handles() {
    finish(false);
    curl.slist_free_all(get_headers);
    curl.slist_free_all(post_headers);
  }

  // The header lists of GET and POST; the settings keep no copy of the credential.
  CURLcode make_header_lists() {
    // "Expect:" keeps libcurl from waiting for "100 Continue" before large bodies.
    for (std::string line : {"authorization: " + settings.authorization, "user-agent: " + settings.user_agent,
                             std::string("Expect:")}) {
      get_headers = curl.slist_append(get_headers, line.c_str());
      post_headers = curl.slist_append(post_headers, line.c_str());
    }
    post_headers = curl.slist_append(post_headers, "content-type: application/json");
    settings.authorization.clear();
    return get_headers == nullptr || post_headers == nullptr ? CURLE_OUT_OF_MEMORY : CURLE_OK;
  }

  // The handles the next exchange needs: a new easy handle with the options every
  // exchange shares, and a multi handle when there is none.
  CURLcode prepare() {
    if (multi == nullptr) {
      multi = curl.multi_init();
      if (multi == nullptr) return CURLE_OUT_OF_MEMORY;
      ++multi_handles_made;
    }
    if (easy == nullptr) {
      easy = curl.easy_init();
      if (easy == nullptr) return CURLE_OUT_OF_MEMORY;
      if (CURLcode rc = set_options(); rc != CURLE_OK) return rc;
    }
    return CURLE_OK;
  }

  // Ends an exchange (or a failed preparation) in libcurl's order: the easy handle out
  // of the multi handle, the multi handle with its connections unless the exchange
  // ended cleanly, then the easy handle.
  void finish(bool clean) {
    if (attached) curl.multi_remove_handle(multi, easy);
    attached = false;
    if (!clean && multi != nullptr) {
      curl.multi_cleanup(multi);
      multi = nullptr;
    }
    if (easy != nullptr) curl.easy_cleanup(easy);
    easy = nullptr;
    transfer.easy = nullptr;
  }

  CURLcode set_options() {
    const HttpLimits& limits = settings.limits;
    CURLcode rc = CURLE_OK;
    auto set = [&](CURLoption option, auto value) {
      if (rc == CURLE_OK) rc = curl.easy_setopt(easy, option, value);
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
    curl.easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl.easy_setopt(easy, CURLOPT_PROXY, proxy.c_str());  // "" also keeps libcurl from reading proxies itself
    // Never null: libcurl would then read NO_PROXY from the process itself.
    curl.easy_setopt(easy, CURLOPT_NOPROXY, settings.proxies.no_proxy ? settings.proxies.no_proxy->c_str() : "");
    // From https, libcurl itself refuses to follow a redirect anywhere but https.
    curl.easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, scheme == "https" ? "https" : "http,https");
  }

  // The method, its headers and the body of a POST, which libcurl reads from the
  // request itself (it is not copied; the handle goes with the exchange). A new easy
  // handle makes a GET without a body.
  void set_method(const HttpRequest& request) {
    if (request.method == HttpRequest::Method::post) {
      static const std::string no_body;
      const std::string& body = request.json_body ? *request.json_body : no_body;
      curl.easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      curl.easy_setopt(easy, CURLOPT_POSTFIELDS, body.data());
      curl.easy_setopt(easy, CURLOPT_HTTPHEADER, post_headers);
    } else {
      curl.easy_setopt(easy, CURLOPT_HTTPHEADER, get_headers);
    }
  }

  // The transfer's result once libcurl has completed it.
  std::optional<CURLcode> completion() {
    std::optional<CURLcode> result;
    int queued = 0;
    while (CURLMsg* message = curl.multi_info_read(multi, &queued)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == easy) result = message->data.result;
    }
    return result;
  }

  // Drives the transfer until it completes or the time limit of its phase (head, then
  // body) runs out.
  Ending perform() {
    const auto start = Clock::now();
    Ending ending;
    if (curl.multi_add_handle(multi, easy) != CURLM_OK) {
      ending.result = CURLE_FAILED_INIT;
      return ending;
    }
    attached = true;
    while (true) {
      int running = 0;
      if (curl.multi_perform(multi, &running) != CURLM_OK) {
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
      curl.multi_poll(multi, nullptr, 0, static_cast<int>(std::clamp<long long>(wait, 1, 1000)), nullptr);
    }
    curl.multi_remove_handle(multi, easy);  // abandons an unfinished exchange
    attached = false;
    return ending;
  }
};

CurlTransport::CurlTransport(std::unique_ptr<Handles> handles) : handles_(std::move(handles)) {}
CurlTransport::~CurlTransport() = default;

Result<std::unique_ptr<CurlTransport>> CurlTransport::create(CurlSettings settings) {
  const Result<const CurlLibrary*>& library = curl_library();
  if (!library) return std::unexpected(library.error());
  const CurlLibrary& curl = **library;
  static std::once_flag global_init;
  static CURLcode global_result = CURLE_OK;
  std::call_once(global_init, [&curl] { global_result = curl.global_init(CURL_GLOBAL_DEFAULT); });
  if (global_result != CURLE_OK) return fail(curl.easy_strerror(global_result));

  auto h = std::make_unique<Handles>(curl);
  h->settings = std::move(settings);
  if (CURLcode rc = h->make_header_lists(); rc != CURLE_OK) return fail(curl.easy_strerror(rc));
  // The first exchange's handles, so that options libcurl refuses fail here.
  if (CURLcode rc = h->prepare(); rc != CURLE_OK) return fail(curl.easy_strerror(rc));
  return std::unique_ptr<CurlTransport>(new CurlTransport(std::move(h)));
}

std::uint64_t CurlTransport::multi_handles_made() const { return handles_->multi_handles_made; }

std::expected<HttpResponse, TransportFailure> CurlTransport::send(const HttpRequest& request,
                                                                  const BodyWanted& body_wanted) {
  Handles& h = *handles_;
  const std::string url = prepare_url(request.url);
  const std::string scheme = usable_scheme(h.curl, url);
  if (scheme != "http" && scheme != "https") return std::unexpected(TransportFailure{TransportFailure::Kind::builder, ""});
  if (h.prepare() != CURLE_OK) {
    h.finish(false);
    return std::unexpected(TransportFailure{TransportFailure::Kind::send, url});
  }

  Transfer& t = h.transfer;
  t = Transfer{};
  t.curl = &h.curl;
  t.easy = h.easy;
  t.body_wanted = &body_wanted;
  h.set_target(url, scheme);
  h.set_method(request);
  const Ending ending = h.perform();

  std::expected<HttpResponse, TransportFailure> outcome;
  if (!t.thrown) {
    std::string response_url = effective_url(t, url);
    if (got_response(t, ending)) outcome = response_of(t, ending, std::move(response_url));
    else outcome = std::unexpected(failure_of(t, ending, std::move(response_url)));
  }
  h.finish(ended_cleanly(t, ending));
  if (t.thrown) std::rethrow_exception(std::exchange(t.thrown, nullptr));
  return outcome;
}

}  // namespace zelo::openapi
