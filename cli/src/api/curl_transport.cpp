/*
 * Sends one HTTP request at a time through a single reused libcurl easy handle, driven by a multi
 * handle so that `send` can enforce its own head and body deadlines. `create` runs libcurl's
 * global setup once per process, builds the GET and POST header lists that carry the credential,
 * and fixes the per-handle options. `send` resets the shared `Transfer`, sets the URL, proxy and
 * method, then polls until the exchange ends or a deadline passes. libcurl's header, write and
 * pre-request callbacks fill the `Transfer` as data arrives, and `send` turns it into an
 * `HttpResponse` or a `TransportFailure`.
 */
#include "api/curl_transport.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <mutex>

#include "api/url.hpp"

namespace zelo::cli {

namespace {

using Clock = std::chrono::steady_clock;

// What one exchange has received so far; written by libcurl's callbacks.
struct Transfer {
  // Kept so that `on_header` can ask which URL produced a redirect.
  CURL* easy = nullptr;
  // Points at the caller's predicate for the length of one `send`; it is asked once, with the
  // final status.
  const BodyWanted* body_wanted = nullptr;
  // Status of the latest response head; 0 when its status line held no digits after a space.
  int status = 0;
  // Only the first value within the current head is kept; a new status line resets it.
  std::optional<std::string> retry_after;
  std::optional<std::string> location;
  bool in_head = false;           // a response head has begun and not yet ended
  bool head_done = false;         // the head of the final response has arrived
  bool body_skipped = false;      // the body was not wanted and the exchange was cut short
  bool redirect_pending = false;  // a redirect head has ended; its location was not requested yet
  bool redirect_refused = false;  // from https to http: stopped before anything went there
  std::string redirect_from;      // the URL whose answer was the latest redirect
  // When the final head ended; the body deadline counts from here.
  Clock::time_point head_at;
  std::string body;
};

// This is an ASCII-only comparison, and texts of different lengths compare unequal.
bool iequals(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

// Header lines arrive with their CRLF, so both ends are stripped of blanks and line breaks.
std::string_view trim(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// The URL's lower-case scheme when libcurl can parse it as an absolute URL, or as a
// reference relative to `base`; "" otherwise.
std::string usable_scheme(const std::string& url, const char* base = nullptr) {
  // When the parse handle cannot be made, the result is "", which callers treat as an unusable
  // scheme.
  CURLU* parsed = curl_url();
  if (parsed == nullptr) return {};
  std::string scheme;
  char* part = nullptr;
  if ((base == nullptr || curl_url_set(parsed, CURLUPART_URL, base, 0) == CURLUE_OK) &&
      curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
      curl_url_get(parsed, CURLUPART_SCHEME, &part, 0) == CURLUE_OK) {
    scheme = part;
  }
  // `curl_free` accepts null, so this also covers a failed get.
  curl_free(part);
  curl_url_cleanup(parsed);
  return scheme;
}

// Called for every header line of every response in the chain, including 1xx heads, redirect heads
// and the blank line that ends each head. Returning anything other than `length` makes libcurl
// abort the transfer.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  std::string_view line(data, length);

  if (line.starts_with("HTTP/")) {  // a new response (interim, redirect or final)
    std::size_t space = line.find(' ');
    t.status = 0;
    // Reads up to three digits after the first space: "HTTP/1.1 204 No Content" gives 204. If no
    // space is found, the status stays 0, and `send` then falls back to libcurl's own code.
    for (std::size_t i = space + 1; space != std::string_view::npos && i < line.size() && i < space + 4; ++i) {
      if (line[i] < '0' || line[i] > '9') break;
      t.status = t.status * 10 + (line[i] - '0');
    }
    // This keeps a redirect's Location or Retry-After from carrying over to the final response.
    t.retry_after.reset();
    t.location.reset();
    t.in_head = true;
    t.redirect_pending = false;
    return length;
  }
  if (trim(line).empty()) {  // end of a head
    t.in_head = false;
    // A 3xx with a Location is what libcurl will follow, because FOLLOWLOCATION is on; a 3xx
    // without one counts as final.
    bool followed = t.status / 100 == 3 && t.location;
    if (followed) {
      char* here = nullptr;
      // At this point the effective URL is the one that answered with the redirect.
      curl_easy_getinfo(t.easy, CURLINFO_EFFECTIVE_URL, &here);
      t.redirect_from = here != nullptr ? here : "";
      t.redirect_pending = true;
      // A request body (or anything else) must not go on in clear text.
      if (usable_scheme(t.redirect_from) == "https" && usable_scheme(*t.location, here) == "http") {
        t.redirect_refused = true;
        // Returning 0 aborts before the redirected request is sent; `send` then reports a redirect
        // failure.
        return 0;
      }
    }
    // Interim 1xx heads and followed redirects are passed over, so only the final head starts the
    // body clock and consults `body_wanted`.
    if (t.status >= 200 && !followed) {
      t.head_done = true;
      t.head_at = Clock::now();
      if (!(*t.body_wanted)(t.status)) {
        t.body_skipped = true;
        return 0;  // stops the transfer; the connection is dropped unread
      }
    }
    return length;
  }
  // A line without a colon is accepted and ignored.
  std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return length;
  std::string_view name = trim(line.substr(0, colon));
  if (iequals(name, "retry-after") && !t.retry_after) t.retry_after = std::string(trim(line.substr(colon + 1)));
  if (iequals(name, "location") && !t.location) t.location = std::string(trim(line.substr(colon + 1)));
  return length;
}

// Called before each request goes out, the first and every redirected one.
int on_request(void* user, char*, char*, int, int) {
  // The redirect target is now being requested, so a later failure no longer belongs to a pending
  // redirect.
  static_cast<Transfer*>(user)->redirect_pending = false;
  return CURL_PREREQFUNC_OK;
}

// Appends every chunk libcurl hands over; the body deadline limits time, not size.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<Transfer*>(user)->body.append(data, size * count);
  return size * count;
}

// `redirect_pending`: the failure came while a redirect was to be followed.
TransportFailure::Kind failure_kind(CURLcode code, bool redirect_pending) {
  // Maps libcurl codes onto the transport's failure kinds.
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
      // A bad or unsupported URL met while following a redirect is blamed on the Location;
      // otherwise it counts as a send failure.
      return redirect_pending ? TransportFailure::Kind::redirect : TransportFailure::Kind::send;
    default:
      return TransportFailure::Kind::send;
  }
}

}  // namespace

// Owns the libcurl objects. `transfer` lives here so the callback pointers set once in `create`
// stay valid for every later `send`.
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
};

// The constructor and destructor are defined here, where `Handles` is a complete type.
CurlTransport::CurlTransport(std::unique_ptr<Handles> handles) : handles_(std::move(handles)) {}
CurlTransport::~CurlTransport() = default;

Result<std::unique_ptr<CurlTransport>> CurlTransport::create(CurlSettings settings) {
  // Global init runs once per process; later calls reuse its stored result, including a failure.
  static std::once_flag global_init;
  static CURLcode global_result = CURLE_OK;
  std::call_once(global_init, [] { global_result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (global_result != CURLE_OK) return fail(curl_easy_strerror(global_result));

  // From here `h` owns every handle, so each early `fail` releases them through `~Handles`.
  auto h = std::make_unique<Handles>();
  h->settings = std::move(settings);
  h->easy = curl_easy_init();
  h->multi = curl_multi_init();
  if (h->easy == nullptr || h->multi == nullptr) return fail(curl_easy_strerror(CURLE_FAILED_INIT));

  // "Expect:" keeps libcurl from waiting for "100 Continue" before large bodies.
  for (std::string line : {"authorization: " + h->settings.authorization, "user-agent: " + h->settings.user_agent,
                           std::string("Expect:")}) {
    h->get_headers = curl_slist_append(h->get_headers, line.c_str());
    h->post_headers = curl_slist_append(h->post_headers, line.c_str());
  }
  h->post_headers = curl_slist_append(h->post_headers, "content-type: application/json");
  if (h->get_headers == nullptr || h->post_headers == nullptr) return fail(curl_easy_strerror(CURLE_OUT_OF_MEMORY));
  h->settings.authorization.clear();  // the header lists are the credential's only home

  const HttpLimits& limits = h->settings.limits;
  CURL* e = h->easy;
  CURLcode rc = CURLE_OK;
  // Stops at the first option that fails and keeps its code for the error text; later options are
  // skipped.
  auto set = [&](CURLoption option, auto value) {
    if (rc == CURLE_OK) rc = curl_easy_setopt(e, option, value);
  };
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  set(CURLOPT_FOLLOWLOCATION, 1L);
  set(CURLOPT_MAXREDIRS, 10L);
  set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.head.count()));
  set(CURLOPT_TIMEOUT_MS, static_cast<long>((limits.head + limits.body).count()));
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // The same bundle is trusted for both the server's and the proxy's TLS.
  if (h->settings.ca_file) {
    set(CURLOPT_CAINFO, h->settings.ca_file->c_str());
    set(CURLOPT_PROXY_CAINFO, h->settings.ca_file->c_str());
  }
  set(CURLOPT_HEADERFUNCTION, &on_header);
  set(CURLOPT_HEADERDATA, static_cast<void*>(&h->transfer));
  set(CURLOPT_WRITEFUNCTION, &on_body);
  set(CURLOPT_WRITEDATA, static_cast<void*>(&h->transfer));
  set(CURLOPT_PREREQFUNCTION, &on_request);
  set(CURLOPT_PREREQDATA, static_cast<void*>(&h->transfer));
  if (rc != CURLE_OK) return fail(curl_easy_strerror(rc));
  return std::unique_ptr<CurlTransport>(new CurlTransport(std::move(h)));
}

// Each call reuses the easy handle. The options set here override the previous call's, such as
// HTTPGET undoing an earlier POST.
std::expected<HttpResponse, TransportFailure> CurlTransport::send(const HttpRequest& request,
                                                                  const BodyWanted& body_wanted) {
  Handles& h = *handles_;
  CURL* e = h.easy;
  // Only http and https get through to libcurl; any other scheme is refused as a builder failure
  // with an empty URL.
  const std::string url = prepare_url(request.url);
  const std::string scheme = usable_scheme(url);
  if (scheme != "http" && scheme != "https") return std::unexpected(TransportFailure{TransportFailure::Kind::builder, ""});

  Transfer& t = h.transfer;
  // Clears everything left from the previous exchange; the two pointers are then set again.
  t = Transfer{};
  t.easy = e;
  t.body_wanted = &body_wanted;

  const std::string proxy = proxy_for_scheme(h.settings.proxies, scheme);
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_PROXY, proxy.c_str());  // "" also keeps libcurl from reading proxies itself
  // Never null: libcurl would then read NO_PROXY from the process itself.
  curl_easy_setopt(e, CURLOPT_NOPROXY, h.settings.proxies.no_proxy ? h.settings.proxies.no_proxy->c_str() : "");
  if (request.method == HttpRequest::Method::post) {
    // Without a JSON body, POSTFIELDS still points at valid empty storage. `request` outlives the
    // transfer, so the pointer to its body stays valid.
    static const std::string no_body;
    const std::string& body = request.json_body ? *request.json_body : no_body;
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, h.post_headers);
  } else {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, h.get_headers);
  }

  const HttpLimits& limits = h.settings.limits;
  // The head deadline counts from here, covering connecting, sending and waiting. CURLOPT_TIMEOUT
  // (head plus body) remains as an outer limit.
  const auto start = Clock::now();
  bool finished = false;
  bool out_of_time = false;
  CURLcode result = CURLE_OK;
  curl_multi_add_handle(h.multi, e);
  while (true) {
    int running = 0;
    // A multi-handle error ends the loop and is reported as a send error.
    if (curl_multi_perform(h.multi, &running) != CURLM_OK) {
      result = CURLE_SEND_ERROR;
      break;
    }
    int queued = 0;
    // The loop drains every queued message, but only a DONE for this handle ends the exchange.
    while (CURLMsg* message = curl_multi_info_read(h.multi, &queued)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == e) {
        finished = true;
        result = message->data.result;
      }
    }
    if (finished) break;
    const auto now = Clock::now();
    // Before the final head the deadline is start + head; after it, head_at + body. For example,
    // with 30 s each and the head arriving at 12 s, the deadline is 42 s.
    const auto deadline = t.head_done ? t.head_at + limits.body : start + limits.head;
    if (now >= deadline) {
      out_of_time = true;
      break;
    }
    auto wait = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    // The wait is rounded up and clamped to 1..1000 ms, so the loop never polls with zero and
    // rechecks at least once a second.
    curl_multi_poll(h.multi, nullptr, 0, static_cast<int>(std::clamp<long long>(wait, 1, 1000)), nullptr);
  }
  curl_multi_remove_handle(h.multi, e);  // abandons an unfinished exchange and its connection

  char* effective = nullptr;
  curl_easy_getinfo(e, CURLINFO_EFFECTIVE_URL, &effective);
  // Falls back to the prepared URL when libcurl reports none.
  std::string response_url = effective != nullptr ? effective : url;

  // libcurl reports a head cut short by the end of the connection as a success.
  if (t.head_done || (finished && result == CURLE_OK && !t.in_head)) {
    // A response is returned once the final head has arrived, even if the body later timed out,
    // failed or was skipped.
    HttpResponse response;
    response.status = t.status;
    // A status line without parseable digits falls back to libcurl's response code.
    if (response.status == 0) {
      long code = 0;
      curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &code);
      response.status = static_cast<int>(code);
    }
    response.retry_after = std::move(t.retry_after);
    // The body is handed over only when the whole exchange finished cleanly; otherwise the partial
    // bytes are dropped.
    response.body_read = !t.body_skipped && finished && result == CURLE_OK;
    if (response.body_read) response.body = std::move(t.body);
    response.url = std::move(response_url);
    return response;
  }
  // Time ran out before any final head arrived.
  if (out_of_time) return std::unexpected(TransportFailure{TransportFailure::Kind::timeout, std::move(response_url)});
  TransportFailure::Kind kind =
      t.redirect_refused ? TransportFailure::Kind::redirect : failure_kind(result, t.redirect_pending);
  // For a redirect failure, the reported URL is the one that issued the redirect, not its target.
  if (kind == TransportFailure::Kind::redirect && !t.redirect_from.empty()) response_url = std::move(t.redirect_from);
  return std::unexpected(TransportFailure{kind, std::move(response_url)});
}

}  // namespace zelo::cli
