/*
 * Turns an HTTP response from the Zelo API into a Result. Throttling and server errors, other
 * client errors, unread or unparsable bodies, and unsuccessful envelopes each become a failure. A
 * successful envelope yields its "result" node. The parsed document is held by a shared pointer
 * inside the JsonResult, so that node stays usable after this function returns.
 * map_transport_error gives the user-facing message for each kind of transport failure.
 */
#include "zelo/openapi/response.hpp"

#include "zelo/json/document.hpp"
#include "zelo/json/utf8.hpp"

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace zelo::openapi {

namespace {

// "code" when it is an integer within the signed 64-bit range; otherwise 0.
std::int64_t envelope_code(const json::Node& envelope) {
  const json::Node::Optional code = envelope.find("code");
  // A missing, non-integer or fractional code falls back to 0.
  if (!code || !code->is_number_integer()) return 0;
  // A value held as signed, including a negative one, is returned unchanged.
  if (!code->is_number_unsigned()) return code->integer();
  const std::uint64_t value = code->unsigned_number();
  // An unsigned value above the int64 maximum, such as 9223372036854775808, would wrap if cast, so
  // it becomes 0.
  return value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? static_cast<std::int64_t>(value)
                                                                                       : 0;
}

std::string envelope_msg(const json::Node& envelope) {
  const json::Node::Optional msg = envelope.find("msg");
  // An absent or non-string msg gets the same text that a non-object envelope gets.
  if (!msg || !msg->is_string()) return "Unknown error";
  return std::string(msg->string());
}

// The standard reason phrase of a status code; "<unknown status code>" for others.
std::string_view reason_phrase(int status) {
  switch (status) {
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    default: return "<unknown status code>";
  }
}

}  // namespace

Result<JsonResult> handle_response(const HttpResponse& response) {
  const int status = response.status;
  // Status 429 and any 5xx keep the raw body, converted to valid UTF-8 so stray bytes cannot
  // corrupt the message. When the body was not read, the text is empty.
  if (status == 429 || (status >= 500 && status <= 599)) {
    std::string text = response.body_read ? json::to_valid_utf8(response.body) : std::string();
    return fail("HTTP error from Zelo API: " + std::to_string(status) + " " + text);
  }
  // Other 4xx statuses never use the body. For 404 the message reads "(404 Not Found) for url
  // (...)".
  if (status >= 400 && status <= 499) {
    return fail("HTTP status client error (" + std::to_string(status) + " " + std::string(reason_phrase(status)) +
                ") for url (" + response.url + ")");
  }
  // For statuses below 400, a body that was not read is reported the same way as a body that fails
  // to parse.
  if (!response.body_read) return fail("Received non-JSON response from Zelo API.");
  // The reply stays a document: the result is written from its nodes, never copied.
  auto document = std::make_shared<json::Document>();
  if (!document->read(response.body)) return fail("Received non-JSON response from Zelo API.");

  const json::Node envelope = document->root();
  if (envelope.is_object()) {
    const json::Node::Optional success = envelope.find("success");
    // Only a boolean true counts. Values such as "true" or 1 take the error path.
    if (success && success->is_boolean() && success->boolean()) {
      const json::Node::Optional result = envelope.find("result");
      // A successful envelope without "result" yields an empty JsonResult, which the tests read as
      // null.
      if (!result) return JsonResult();
      return JsonResult(std::move(document), *result);
    }
    // When success is false, missing or not a boolean, the envelope's own code and msg become the
    // API error.
    return std::unexpected(Error::api(ZeloApiError{envelope_code(envelope), envelope_msg(envelope)}));
  }
  // A JSON reply that is not an object, such as an array or a number, gets code 0 and the generic
  // message.
  return std::unexpected(Error::api(ZeloApiError{0, "Unknown error"}));
}

Error map_transport_error(const TransportFailure& failure) {
  using Kind = TransportFailure::Kind;
  // The send kind breaks out to the generic message after the switch, which names the url.
  switch (failure.kind) {
    case Kind::timeout:
      return Error::plain("Request timed out. Please try again later.");
    case Kind::connect:
      return Error::plain("Unable to connect to Zelo API. Please check your network.");
    case Kind::builder:
      return Error::plain("Request failed: builder error");
    case Kind::redirect:
      return Error::plain("Request failed: error following redirect for url (" + failure.url + ")");
    case Kind::send:
      break;
  }
  return Error::plain("Request failed: error sending request for url (" + failure.url + ")");
}

}  // namespace zelo::openapi
