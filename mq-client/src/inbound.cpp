/*
 * Turns one item read from the connection into a step for the read loop. Text is parsed into the
 * caller's reusable document and decoded into an event, a server error or nothing. Close frames
 * are sorted by their code, and errors and ends of stream leave the loop.
 */
#include "inbound.hpp"

#include "stream_end_text.hpp"
#include "zelo/mq/decode.hpp"

namespace zelo::mq {
namespace {

// Storage a connection keeps between messages; a larger message's is given back.
constexpr std::size_t kKeptDocumentBytes = 1 << 20;

InboundDecision classify_text(const json::Document& document, const DeviceFilter& filter) {
  const json::Node message = document.root();
  // A server error message stops the client before parse_event sees it; a message parse_event
  // rejects is skipped, not treated as a fault.
  if (is_server_error(message)) return {ReadStep::Stop, std::nullopt, server_error_end(message)};
  auto event = parse_event(message, filter);
  if (!event) return {ReadStep::Continue, std::nullopt};
  return {ReadStep::Deliver, std::move(event)};
}

}  // namespace

bool is_fatal_close_code(std::uint16_t code) {
  return code == 1002 || code == 1003 || code == 1008 || code == 1011;
}

bool is_close_code_allowed(std::uint16_t code) {
  return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1013) || (code >= 3000 && code <= 4999);
}

InboundDecision classify_inbound(const InboundItem& item, const DeviceFilter& filter, json::Document& document) {
  switch (item.kind) {
    case InboundItem::Kind::Text: {
      // Text that does not parse is skipped. The decision is taken before the storage check below,
      // because classifying reads the document.
      InboundDecision decision = document.read(item.text) ? classify_text(document, filter)
                                                          : InboundDecision{ReadStep::Continue, std::nullopt};
      // A fresh document frees the storage a message over 1 MiB made it grow to, so that size is
      // not kept for the rest of the connection.
      if (document.capacity_bytes() > kKeptDocumentBytes) document = json::Document();
      return decision;
    }
    case InboundItem::Kind::Other:
      return {ReadStep::Continue, std::nullopt};
    case InboundItem::Kind::Close: {
      // A close frame without a code reconnects, like 1000.
      if (!item.close_code) return {ReadStep::Leave, std::nullopt};
      const bool allowed = is_close_code_allowed(*item.close_code);
      // For example, 4000 is allowed and not fatal, so the loop leaves and reconnects; 1008
      // (fatal) and 2999 (not allowed) both stop with a closed_end naming the code.
      if (allowed && !is_fatal_close_code(*item.close_code)) return {ReadStep::Leave, std::nullopt};
      return {ReadStep::Stop, std::nullopt, closed_end(*item.close_code, item.text)};
    }
    case InboundItem::Kind::Error:
    case InboundItem::Kind::End:
      return {ReadStep::Leave, std::nullopt};
  }
  // Reached only for a kind value outside the enumerators.
  return {ReadStep::Leave, std::nullopt};
}

}  // namespace zelo::mq
