/*
 * Sends one request with Beast's blocking calls on a fresh io_context and returns status and body,
 * or status 0 with the error text when connecting, writing or reading fails.
 */
#include "support/http_request.hpp"

#include <chrono>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace zelo::testing {

HttpAnswer http_request(std::uint16_t port, std::string_view method, std::string_view target,
                        std::string_view authorization, std::string_view body) {
  namespace http = boost::beast::http;
  boost::asio::io_context io;
  boost::beast::tcp_stream stream(io);
  // One deadline set once covers connect, write and read together.
  stream.expires_after(std::chrono::seconds(5));
  http::request<http::string_body> request{http::string_to_verb(method), target, 11};
  request.set(http::field::host, "127.0.0.1");
  if (!authorization.empty()) request.set(http::field::authorization, authorization);
  if (!body.empty()) request.set(http::field::content_type, "application/json");
  request.body() = body;
  request.prepare_payload();
  boost::beast::flat_buffer buffer;
  http::response<http::string_body> response;
  boost::beast::error_code ec;
  stream.connect({boost::asio::ip::make_address_v4("127.0.0.1"), port}, ec);
  // Each step runs only if the previous one succeeded, so ec holds the first failure.
  if (!ec) http::write(stream, request, ec);
  if (!ec) http::read(stream, buffer, response, ec);
  if (ec) return {0, "", ec.message()};
  return {static_cast<int>(response.result_int()), std::move(response.body()), ""};
}

}  // namespace zelo::testing
