// The libcurl transport on the wire, against the fake OpenAPI server: what only the wire
// shows (headers, bodies, time limits, broken heads, redirects, proxies, TLS).
#include "zelo/openapi/curl_transport.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "support/fake_http_server.hpp"
#include "support/test_certificate.hpp"

namespace zelo::openapi {
namespace {

using std::chrono::milliseconds;
using Kind = TransportFailure::Kind;
using Outcome = std::expected<HttpResponse, TransportFailure>;
using testing::FakeHttpServer;
using testing::Reply;

// The tests check that this value reaches every request on its origin and none on another.
constexpr const char* kAuthorization = "Bearer zl-AYsecretKey42";

// Tests of the time limits use short ones; the others leave room for slow machines.
constexpr HttpLimits kRoomy{milliseconds(20'000), milliseconds(20'000)};
// The first limit covers the wait for the response head, the second the body; kShortHead only
// tightens the head.
constexpr HttpLimits kShortHead{milliseconds(400), milliseconds(20'000)};
constexpr HttpLimits kShortBody{milliseconds(20'000), milliseconds(300)};

// Asked with the status once a head arrives; true means the body is read.
const BodyWanted kEveryBody = [](int) { return true; };

// A creation failure is reported through EXPECT_TRUE because ASSERT macros need a void function.
std::unique_ptr<CurlTransport> make_transport(HttpLimits limits = kRoomy, ProxySettings proxies = {},
                                              std::optional<std::string> ca_file = std::nullopt) {
  CurlSettings settings;
  settings.authorization = kAuthorization;
  settings.user_agent = "zelo-api/test";
  settings.limits = limits;
  settings.proxies = std::move(proxies);
  settings.ca_file = std::move(ca_file);
  auto made = CurlTransport::create(std::move(settings));
  EXPECT_TRUE(made) << made.error().message();
  return std::move(*made);
}

Outcome get(HttpTransport& transport, std::string url, const BodyWanted& body_wanted = kEveryBody) {
  // A GET carries no body, hence nullopt.
  return transport.send(HttpRequest{HttpRequest::Method::get, std::move(url), std::nullopt}, body_wanted);
}

Outcome post(HttpTransport& transport, std::string url, std::string body) {
  return transport.send(HttpRequest{HttpRequest::Method::post, std::move(url), std::move(body)}, kEveryBody);
}

// The failure, or a send failure without URL when a response came.
TransportFailure failure_of(const Outcome& outcome) {
  // The streamed status is evaluated only when the expectation fails, that is, only when a
  // response exists.
  EXPECT_FALSE(outcome) << "status " << outcome->status;
  return outcome ? TransportFailure{Kind::send, "(a response)"} : outcome.error();
}

// The URL a failure carries is the one being fetched when it happened, which after redirects is
// the last hop.
void expect_failure(const Outcome& outcome, Kind kind, const std::string& url) {
  TransportFailure failure = failure_of(outcome);
  EXPECT_EQ(failure.kind, kind);
  EXPECT_EQ(failure.url, url);
}

TEST(CurlTransportTest, SendsTheHeadersOfEachMethodAndTheBodyOfAPost) {
  FakeHttpServer server;
  // The blanks around the value are trimmed, so retry_after reads "2".
  server.enqueue(Reply{201, {{"Retry-After", " 2 "}}, R"({"z":1})"});
  auto transport = make_transport();
  // The "+" in the query must arrive untouched, and got->url reports the final URL.
  auto got = get(*transport, server.base_url() + "/v1.0/homes?a=b+c");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->status, 201);
  EXPECT_EQ(got->retry_after, "2");
  EXPECT_TRUE(got->body_read);
  EXPECT_EQ(got->body, R"({"z":1})");
  EXPECT_EQ(got->url, server.base_url() + "/v1.0/homes?a=b+c");

  ASSERT_TRUE(post(*transport, server.base_url() + "/v1.0/sms", R"({"message":"hi"})"));
  // A 2 MiB body is large enough that libcurl would by default add "Expect: 100-continue"; the
  // check below shows it is suppressed and the body still arrives whole.
  const std::string big(2 * 1024 * 1024, 'x');
  ASSERT_TRUE(post(*transport, server.base_url() + "/big", big));

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  const auto& g = requests[0];
  EXPECT_EQ(g.method, "GET");
  EXPECT_EQ(g.target, "/v1.0/homes?a=b+c");
  EXPECT_EQ(g.header("authorization"), kAuthorization);
  EXPECT_EQ(g.header("user-agent"), "zelo-api/test");
  EXPECT_EQ(g.header("accept"), "*/*");
  EXPECT_FALSE(g.has_header("content-type"));
  // A GET has no content-length, or only "0".
  EXPECT_FALSE(g.has_header("content-length") && g.header("content-length") != "0");
  EXPECT_TRUE(g.body.empty());

  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_EQ(requests[1].header("content-type"), "application/json");
  EXPECT_EQ(requests[1].header("authorization"), kAuthorization);
  EXPECT_EQ(requests[1].body, R"({"message":"hi"})");
  EXPECT_FALSE(requests[2].has_header("expect"));
  EXPECT_EQ(requests[2].body, big);
}

TEST(CurlTransportTest, SendsPathsAsTextWithBlanksEncoded) {
  FakeHttpServer server;
  auto transport = make_transport();
  ASSERT_TRUE(get(*transport, server.base_url() + "/prefix/v1.0/homes/a b/rooms"));
  ASSERT_TRUE(get(*transport, server.base_url() + "/prefix//v1.0/homes/1/2/rooms"));
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  // A blank in the path is sent as %20, while the doubled slash in the second request is kept as
  // written.
  EXPECT_EQ(requests[0].target, "/prefix/v1.0/homes/a%20b/rooms");
  EXPECT_EQ(requests[1].target, "/prefix//v1.0/homes/1/2/rooms");
}

TEST(CurlTransportTest, ABodyThatIsNotWantedIsNotRead) {
  FakeHttpServer server;
  auto transport = make_transport();
  std::vector<int> asked;
  server.enqueue(Reply{503, {{"retry-after", "3"}}, "busy"});
  // The decision is asked exactly once, with 503, and the retry-after header is still read
  // although the body is skipped.
  auto skipped = get(*transport, server.base_url() + "/x", [&](int status) {
    asked.push_back(status);
    return false;
  });
  ASSERT_TRUE(skipped);
  EXPECT_EQ(skipped->status, 503);
  EXPECT_EQ(skipped->retry_after, "3");
  EXPECT_FALSE(skipped->body_read);
  EXPECT_EQ(skipped->body, "");
  EXPECT_EQ(asked, std::vector<int>{503});

  // The handle serves the next exchange as usual.
  server.enqueue(Reply::success("1"));
  auto next = get(*transport, server.base_url() + "/y");
  ASSERT_TRUE(next);
  EXPECT_EQ(next->body, R"({"success":true,"result":1})");
}

TEST(CurlTransportTest, AnExceptionInsideTheCallbacksComesOutOfSendAfterTheTransfer) {
  // The body decision runs inside libcurl's header callback; what it throws must not
  // cross libcurl's C frames.
  FakeHttpServer server;
  auto transport = make_transport();
  // The bad_alloc thrown in the callback must surface from send itself, and the transport must
  // still work afterwards.
  const BodyWanted out_of_memory = [](int) -> bool { throw std::bad_alloc(); };
  EXPECT_THROW(get(*transport, server.base_url() + "/x", out_of_memory), std::bad_alloc);

  server.enqueue(Reply::success("2"));
  auto next = get(*transport, server.base_url() + "/y");
  ASSERT_TRUE(next);
  EXPECT_EQ(next->body, R"({"success":true,"result":2})");
}

TEST(CurlTransportTest, EachRequestSendsOnlyItsOwnBody) {
  // libcurl reads a POST's body from the request itself, which is gone once send()
  // returns: no later request may send it, or read it.
  FakeHttpServer server;
  auto transport = make_transport();
  const std::string url = server.base_url() + "/x";
  ASSERT_TRUE(post(*transport, url, std::string(300, 'a')));
  ASSERT_TRUE(get(*transport, url));
  // A POST without a body sends content-length 0 and must not resend the earlier 300-byte body.
  ASSERT_TRUE(transport->send(HttpRequest{HttpRequest::Method::post, url, std::nullopt}, kEveryBody));
  ASSERT_TRUE(post(*transport, url, "{}"));
  ASSERT_TRUE(get(*transport, url));

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 5u);
  EXPECT_EQ(requests[0].body, std::string(300, 'a'));
  // The GETs that follow POSTs carry no body and no content-type, so POST options do not linger on
  // the handle.
  for (std::size_t i : {1u, 4u}) {
    EXPECT_EQ(requests[i].method, "GET") << i;
    EXPECT_EQ(requests[i].body, "") << i;
    EXPECT_FALSE(requests[i].has_header("content-type")) << i;
  }
  EXPECT_EQ(requests[2].method, "POST");
  EXPECT_EQ(requests[2].header("content-length"), "0");
  EXPECT_EQ(requests[2].body, "");
  EXPECT_EQ(requests[3].body, "{}");
}

TEST(CurlTransportTest, AnExchangeThatDoesNotEndCleanlyLeavesNoConnectionToTheNext) {
  // Nothing libcurl kept of a transfer that was cut off, refused or failed serves the
  // next: its multi handle, with the connection cache, is replaced. One that ended
  // cleanly, whatever its status, leaves its connections to the next.
  constexpr HttpLimits kShort{milliseconds(1'500), milliseconds(1'000)};
  const BodyWanted no_body = [](int) { return false; };
  const BodyWanted throws = [](int) -> bool { throw std::runtime_error("refused"); };
  // Taken from a server that is destroyed at the end of the block.
  std::string closed_url;
  {
    FakeHttpServer gone;
    closed_url = gone.base_url();
  }
  struct Case {
    const char* name;
    std::optional<Reply> reply;  // none: nothing listens
    HttpLimits limits;
    const BodyWanted* wanted;
    bool renewed;
  };
  // Only the two exchanges read to their end keep the multi handle. Skipping the body, a thrown
  // callback, either time limit, a cut-off body and a refused connection each replace it.
  const Case cases[] = {
      {"a success", Reply::success("1"), kRoomy, &kEveryBody, false},
      {"an error status read whole", Reply{500, {}, "oops"}, kRoomy, &kEveryBody, false},
      {"a body not wanted", Reply{503, {}, "busy"}, kRoomy, &no_body, true},
      {"a callback that threw", Reply::success("1"), kRoomy, &throws, true},
      {"a head past its time limit", Reply::hang(), kShort, &kEveryBody, true},
      {"a body past its time limit", Reply::raw_bytes("HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\n{"), kShort,
       &kEveryBody, true},
      {"a body cut short", Reply::raw_then_close("HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\n{"), kRoomy,
       &kEveryBody, true},
      {"a server that cannot be reached", std::nullopt, kRoomy, &kEveryBody, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHttpServer server;
    auto transport = make_transport(c.limits);
    const std::string first_url = (c.reply ? server.base_url() : closed_url) + "/first";
    if (c.reply) server.enqueue(*c.reply);
    // Only the throwing callback raises runtime_error; it is caught so the check on the next
    // exchange still runs.
    try {
      (void)get(*transport, first_url, *c.wanted);
    } catch (const std::runtime_error&) {
    }
    server.enqueue(Reply::success("\"next\""));
    auto next = get(*transport, server.base_url() + "/next");
    ASSERT_TRUE(next);
    EXPECT_EQ(next->body, R"({"success":true,"result":"next"})");
    // The count of multi handles made is 1 when reused and 2 when replaced once.
    EXPECT_EQ(transport->multi_handles_made(), c.renewed ? 2u : 1u);
  }
}

TEST(CurlTransportTest, AnAnswerOpeningWithAFoldedHeaderLineAfterAnotherIsAFailureOfItsOwn) {
  // An easy handle of libcurl 7.88 that served a transfer keeps a pointer to that
  // transfer's freed headers, and a folded line (blank first, with a colon) at the top
  // of the next answer's headers is appended to them. Each exchange has a new handle;
  // the sanitizer build catches a reused one reading freed memory here.
  FakeHttpServer server;
  // With no length given, the body runs until the close.
  server.enqueue(Reply::raw_then_close("HTTP/1.1 200 OK\r\nA: b\r\n\r\nx"));
  // The second answer's first header line opens with a blank.
  server.enqueue(Reply::raw_then_close("HTTP/1.1 200 OK\r\n A: 2\r\n\r\nbb"));
  auto transport = make_transport();
  auto first = get(*transport, server.base_url() + "/first");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->body, "x");
  // The second exchange fails as a send failure with its own URL.
  expect_failure(get(*transport, server.base_url() + "/second"), Kind::send, server.base_url() + "/second");
}

TEST(CurlTransportTest, BodiesCutShortOrTooSlowAreNotRead) {
  FakeHttpServer server;
  auto transport = make_transport(kShortBody);
  // The head arrives but the announced 100 bytes never do.
  server.enqueue(Reply::raw_bytes("HTTP/1.1 500 Oops\r\nContent-Length: 100\r\nConnection: close\r\n\r\npartial"));
  // The head arrives, the body stalls past its own time limit.
  server.enqueue(Reply::raw_bytes("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{"));
  for (int status : {500, 200}) {
    auto outcome = get(*transport, server.base_url() + "/x");
    ASSERT_TRUE(outcome) << status;
    EXPECT_EQ(outcome->status, status);
    // A head that arrived still yields a response with its status; only body_read is false.
    EXPECT_FALSE(outcome->body_read) << status;
  }
}

TEST(CurlTransportTest, LargeBodiesArriveWholeWhateverTheirAnnouncedLength) {
  // Room is made for an announced large body; one announced beyond any room, or
  // longer than it turns out, changes nothing but that.
  const std::string large(3 << 20, 'x');
  FakeHttpServer server;
  auto transport = make_transport(kShortBody);
  server.enqueue(Reply::success(large));
  // Nearly a terabyte is announced but two bytes sent, then the connection closes; the 2 MiB case
  // differs only in being within room.
  server.enqueue(Reply::raw_bytes("HTTP/1.1 200 OK\r\nContent-Length: 999999999999\r\nConnection: close\r\n\r\n{}"));
  server.enqueue(Reply::raw_bytes("HTTP/1.1 200 OK\r\nContent-Length: 2097152\r\nConnection: close\r\n\r\n{}"));
  auto whole = get(*transport, server.base_url() + "/x");
  ASSERT_TRUE(whole);
  EXPECT_TRUE(whole->body_read);
  // Searched for, because the success reply wraps the text in its envelope.
  EXPECT_NE(whole->body.find(large), std::string::npos);
  for (int i = 0; i < 2; ++i) {
    auto cut_short = get(*transport, server.base_url() + "/x");
    ASSERT_TRUE(cut_short) << i;
    EXPECT_FALSE(cut_short->body_read) << i;
  }
}

TEST(CurlTransportTest, ASilentServerTimesOutAfterTheHeadLimit) {
  FakeHttpServer server;
  // Every request hangs, so the 400 ms head limit ends the exchange.
  server.set_handler([](const testing::RecordedRequest&) { return Reply::hang(); });
  auto transport = make_transport(kShortHead);
  expect_failure(get(*transport, server.base_url() + "/x"), Kind::timeout, server.base_url() + "/x");
  // One request shows the transport does not retry after a timeout.
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(CurlTransportTest, AnUnreachableServerIsAConnectFailure) {
  std::string closed_url;
  {
    FakeHttpServer gone;
    closed_url = gone.base_url();
  }
  EXPECT_EQ(failure_of(get(*make_transport(), closed_url + "/x")).kind, Kind::connect);
}

TEST(CurlTransportTest, BrokenHeadsAreSendingFailures) {
  // Each ends before a whole response head has arrived.
  struct Case {
    const char* name;
    std::vector<Reply> replies;
    std::string failed_path;
  };
  // After a redirect, the failure carries the redirect's target.
  const Case cases[] = {
      {"closed before the answer", {Reply::close()}, "/x"},
      {"no status line", {Reply::raw_then_close(R"({"success":true,"result":1})")}, "/x"},
      {"head cut off inside a header", {Reply::raw_then_close("HTTP/1.1 200 OK\r\nContent-")}, "/x"},
      {"no status line after a redirect", {Reply::redirect("/next"), Reply::raw_then_close("{}")}, "/next"},
  };
  auto transport = make_transport();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHttpServer server;
    for (const Reply& reply : c.replies) server.enqueue(reply);
    expect_failure(get(*transport, server.base_url() + "/x"), Kind::send, server.base_url() + c.failed_path);
    // One request per scripted reply: nothing is retried.
    EXPECT_EQ(server.requests().size(), c.replies.size());
  }
}

TEST(CurlTransportTest, RefusesUrlsItCannotUse) {
  auto transport = make_transport();
  // No host, a scheme other than http(s), no scheme, and a blank in the host each fail before any
  // connection, with an empty URL.
  for (const std::string url : {"////x", "ftp://127.0.0.1/x", "127.0.0.1:1/x", "http://h h/x"}) {
    expect_failure(get(*transport, url), Kind::builder, "");
  }
}

TEST(CurlTransportTest, FollowsRedirectsButKeepsTheKeyOnItsOrigin) {
  FakeHttpServer server;
  FakeHttpServer other;
  // A relative redirect stays on the origin and keeps the key; the 307 to another port drops
  // authorization but keeps user-agent.
  server.enqueue(Reply::redirect("/moved"));
  server.enqueue(Reply::redirect(other.base_url() + "/elsewhere", 307));
  other.enqueue(Reply::success("\"there\""));
  auto outcome = get(*make_transport(), server.base_url() + "/start");
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->body, R"({"success":true,"result":"there"})");
  EXPECT_EQ(outcome->url, other.base_url() + "/elsewhere");

  auto here = server.requests();
  ASSERT_EQ(here.size(), 2u);
  EXPECT_EQ(here[1].path, "/moved");
  EXPECT_EQ(here[1].header("authorization"), kAuthorization);
  auto there = other.requests();
  ASSERT_EQ(there.size(), 1u);
  EXPECT_EQ(there[0].path, "/elsewhere");
  EXPECT_FALSE(there[0].has_header("authorization"));
  EXPECT_EQ(there[0].header("user-agent"), "zelo-api/test");
}

TEST(CurlTransportTest, StopsAfterTenRedirects) {
  FakeHttpServer server;
  server.set_handler([](const testing::RecordedRequest& r) { return Reply::redirect(r.path + "x"); });
  // The eleventh answer's redirect is refused, so the failure carries "/r" with ten x's and the
  // server saw 11 requests.
  expect_failure(get(*make_transport(), server.base_url() + "/r"), Kind::redirect, server.base_url() + "/rxxxxxxxxxx");
  EXPECT_EQ(server.requests().size(), 11u);
}

TEST(CurlTransportTest, ARedirectWithoutLocationIsTheResponse) {
  FakeHttpServer server;
  // 3xx answers without Location come back as ordinary responses.
  server.enqueue(Reply{304, {}, ""});
  server.enqueue(Reply{300, {}, "options"});
  auto transport = make_transport();
  for (int status : {304, 300}) {
    auto outcome = get(*transport, server.base_url() + "/x");
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->status, status);
  }
}

TEST(CurlTransportTest, SendsThroughTheProxyOfTheSchemeUnlessExempt) {
  FakeHttpServer server;
  FakeHttpServer proxy;
  // Only the http proxy is set, and it receives the absolute URL as its target.
  auto via_proxy = make_transport(kRoomy, ProxySettings{proxy.base_url(), std::nullopt, std::nullopt});
  ASSERT_TRUE(get(*via_proxy, server.base_url() + "/p"));
  ASSERT_EQ(proxy.requests().size(), 1u);
  EXPECT_EQ(proxy.requests()[0].target, server.base_url() + "/p");
  EXPECT_TRUE(server.requests().empty());

  ASSERT_TRUE(get(*make_transport(kRoomy, ProxySettings{std::nullopt, proxy.base_url(), std::nullopt}),
                  server.base_url() + "/direct"));
  ASSERT_TRUE(get(*make_transport(kRoomy, ProxySettings{proxy.base_url(), std::nullopt, "127.0.0.1"}),
                  server.base_url() + "/direct"));
  EXPECT_EQ(proxy.requests().size(), 1u);
  EXPECT_EQ(server.requests().size(), 2u);
}

TEST(CurlTransportTlsTest, TrustsTheGivenBundleAndNothingUnverified) {
  std::string why;
  auto cert = testing::make_test_certificate(&why);
  ASSERT_TRUE(cert) << why;
  FakeHttpServer server(cert->identity);
  server.set_handler([](const testing::RecordedRequest&) { return Reply::success("\"secure\""); });

  // The test certificate file serves as the CA bundle.
  auto trusted = get(*make_transport(kRoomy, {}, cert->identity.certificate_file), server.base_url() + "/x");
  ASSERT_TRUE(trusted);
  EXPECT_EQ(trusted->status, 200);
  EXPECT_EQ(server.requests().size(), 1u);

  // Without that bundle, verification fails as a connect failure.
  EXPECT_EQ(failure_of(get(*make_transport(), server.base_url() + "/x")).kind, Kind::connect);
  EXPECT_EQ(server.requests().size(), 1u);  // nothing was sent over the unverified connection
}

// A redirect answer with `location` written verbatim, whatever bytes it holds.
Reply redirect_verbatim(int status, const std::string& location) {
  // Written as raw bytes so the location reaches the client exactly as given.
  return Reply::raw_bytes("HTTP/1.1 " + std::to_string(status) + " Moved\r\nLocation: " + location +
                          "\r\nContent-Length: 0\r\n\r\n");
}

// A TLS server with the test identity, a plain server, and a transport that trusts the test
// certificate.
class CurlTransportRedirectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    auto made = testing::make_test_certificate(&why);
    ASSERT_TRUE(made) << why;
    // The certificate must exist before the secure server that uses its identity.
    cert_.emplace(std::move(*made));
    secure_.emplace(cert_->identity);
    transport_ = make_transport(kRoomy, {}, cert_->identity.certificate_file);
  }

  std::optional<testing::TestCertificate> cert_;
  std::optional<FakeHttpServer> secure_;
  FakeHttpServer plain_;
  std::unique_ptr<CurlTransport> transport_;
};

TEST_F(CurlTransportRedirectTest, NeverFollowsARedirectFromHttpsToHttpHoweverTheLocationIsWritten) {
  // Every form libcurl reads as an http URL is refused before anything goes there.
  const std::string host = "127.0.0.1:" + std::to_string(plain_.port());
  // These vary case, blanks, tabs, backslashes, the number of slashes, userinfo, the host name
  // localhost and an IPv4-mapped IPv6 address.
  const std::string downgrades[] = {
      "http://" + host + "/clear",
      "http://" + host + "/x y",
      "http://" + host + "/x\ty",
      "HTTP://" + host + "/x",
      "hTtP://" + host + "/x?a b#c",
      "http://" + host + "/x\\y",
      "http:\\\\" + host + "\\x",
      "http:/" + host + "/x",
      "http:///" + host + "/x",
      "http://user:pw@" + host + "/x",
      "http://localhost:" + std::to_string(plain_.port()) + "/x",
      "http://[::ffff:127.0.0.1]:" + std::to_string(plain_.port()) + "/x",
  };
  const int statuses[] = {301, 302, 303, 307, 308};
  int n = 0;
  for (const std::string& location : downgrades) {
    SCOPED_TRACE(location);
    // Cycles through the five redirect statuses so each is tried.
    secure_->enqueue(redirect_verbatim(statuses[n++ % 5], location));
    // The failure carries the https URL that answered, and the secret body goes nowhere else.
    expect_failure(post(*transport_, secure_->base_url() + "/v1.0/sms", R"({"message":"secret"})"), Kind::redirect,
                   secure_->base_url() + "/v1.0/sms");
  }
  EXPECT_EQ(secure_->requests().size(), std::size(downgrades));
  EXPECT_TRUE(plain_.requests().empty());
}

TEST_F(CurlTransportRedirectTest, LocationsThatStayOnHttpsAreFollowedThere) {
  // A scheme-relative reference keeps https, so the plain server only sees a TLS
  // handshake it cannot answer; escaped or partial schemes are paths on the same host.
  const std::string host = "127.0.0.1:" + std::to_string(plain_.port());
  struct Case {
    std::string location;
    std::optional<std::string> followed_to;  // the path the secure server then got, or a failure
  };
  // The scheme-relative form fails to connect after one request. The others become paths on the
  // secure host, with the blank encoded.
  const Case cases[] = {
      {"//" + host + "/x", std::nullopt},
      {"http%3A//" + host + "/x", "/http%3A//" + host + "/x"},
      {"./http://" + host + "/x", "/http://" + host + "/x"},
      {"/x y", "/x%20y"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.location);
    const std::size_t before = secure_->requests().size();
    secure_->enqueue(redirect_verbatim(307, c.location));
    auto outcome = post(*transport_, secure_->base_url() + "/start", "{}");
    auto requests = secure_->requests();
    if (c.followed_to) {
      ASSERT_TRUE(outcome);
      // One request for the redirect and one for the path it was sent to, with the 307 keeping the
      // POST body.
      ASSERT_EQ(requests.size(), before + 2);
      EXPECT_EQ(requests.back().path, *c.followed_to);
      EXPECT_EQ(requests.back().body, "{}");
    } else {
      EXPECT_EQ(failure_of(outcome).kind, Kind::connect);
      EXPECT_EQ(requests.size(), before + 1);
    }
  }
  EXPECT_TRUE(plain_.requests().empty());
}

TEST_F(CurlTransportRedirectTest, ChainsThatEndOnHttpAreRefusedOnceTheyHaveBeenOnHttps) {
  // The secure server sends /hop<i> on to /hop<i+1>, and the last hop to the plain one.
  struct Chain {
    const char* name;
    bool start_plain;  // the plain server's /start sends to /hop0
    int hops;
    int refused_at;    // the hop whose redirect is refused
  };
  // Ten hops stay within the redirect limit, so the last refusal is for the downgrade. Twenty hops
  // hit the limit at hop10 first. A plain start reaches only /start.
  const Chain chains[] = {
      {"ten redirects from https, the last to http", false, 10, 9},
      {"twenty redirects from https: too many before the last", false, 20, 10},
      {"from http through https back to http", true, 4, 3},
  };
  for (const Chain& chain : chains) {
    SCOPED_TRACE(chain.name);
    FakeHttpServer plain;
    const std::string secure_url = secure_->base_url();
    const std::string plain_url = plain.base_url();
    secure_->set_handler([&](const testing::RecordedRequest& r) {
      // Reads the hop number after "/hop".
      const int hop = std::stoi(r.path.substr(4));
      return Reply::redirect(hop + 1 < chain.hops ? "/hop" + std::to_string(hop + 1) : plain_url + "/clear", 307);
    });
    plain.set_handler([&](const testing::RecordedRequest& r) {
      return r.path == "/start" ? Reply::redirect(secure_url + "/hop0", 307) : Reply::success("\"leaked\"");
    });
    const std::string start = chain.start_plain ? plain_url + "/start" : secure_url + "/hop0";
    expect_failure(post(*transport_, start, R"({"message":"secret"})"), Kind::redirect,
                   secure_url + "/hop" + std::to_string(chain.refused_at));
    auto reached = plain.requests();
    // Only a chain that starts plain may reach the plain server, and only at /start.
    ASSERT_EQ(reached.size(), chain.start_plain ? 1u : 0u);
    if (!reached.empty()) {
      EXPECT_EQ(reached[0].path, "/start");
    }
  }
}

TEST_F(CurlTransportRedirectTest, FollowsRedirectsWithinHttpsAndUpToIt) {
  secure_->enqueue(Reply::redirect("/moved", 307));
  secure_->enqueue(Reply::success("\"secure\""));
  auto followed = get(*transport_, secure_->base_url() + "/x");
  ASSERT_TRUE(followed);
  EXPECT_EQ(followed->url, secure_->base_url() + "/moved");

  // A 308 from http up to https is followed.
  plain_.enqueue(Reply::redirect(secure_->base_url() + "/up", 308));
  secure_->enqueue(Reply::success("\"up\""));
  auto upgraded = get(*transport_, plain_.base_url() + "/x");
  ASSERT_TRUE(upgraded);
  EXPECT_EQ(upgraded->url, secure_->base_url() + "/up");

  // The handle keeps no limit from an earlier https exchange.
  plain_.enqueue(Reply::redirect("/again", 302));
  auto plain_again = get(*transport_, plain_.base_url() + "/x");
  ASSERT_TRUE(plain_again);
  // A plain-to-plain redirect after an https exchange is still followed.
  EXPECT_EQ(plain_again->url, plain_.base_url() + "/again");
}

}  // namespace
}  // namespace zelo::openapi
