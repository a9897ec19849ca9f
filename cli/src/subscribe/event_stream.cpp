#include "subscribe/event_stream.hpp"

#include <string>
#include <vector>

#include "subscribe/event_line.hpp"

namespace zelo::cli {
namespace {

// Writes the lines of the batch's wanted events; false when an interrupt cut it short.
bool write_batch(const std::vector<mq::MqEvent>& batch, const EventKinds& kinds, mq::EventReceiver& events,
                 EventLineWriter& lines, std::string& text, LineWriter& out) {
  text.clear();
  for (const mq::MqEvent& event : batch) {
    if (!kinds.allows(event)) continue;
    lines.append(text, event);
    if (text.size() >= kWriteChunk) {
      if (out.write_lines(text) == WriteResult::Interrupted) return false;
      text.clear();
      if (events.wake_pending()) return true;  // the next wait reports it
    }
  }
  return text.empty() || out.write_lines(text) != WriteResult::Interrupted;
}

}  // namespace

StreamEnd stream_events(mq::EventReceiver& events, const EventKinds& kinds, LineWriter& out,
                        const std::function<bool()>& failed) {
  EventLineWriter lines;
  std::vector<mq::MqEvent> batch;
  std::string text;
  while (true) {
    switch (events.recv_batch(batch)) {
      case mq::RecvStatus::Event:
        if (write_batch(batch, kinds, events, lines, text, out)) break;
        [[fallthrough]];
      case mq::RecvStatus::Woken:
        if (failed()) {
          out.write_last("");
          return StreamEnd::Failed;
        }
        out.write_last(kInterruptLine);
        return StreamEnd::Interrupted;
      case mq::RecvStatus::Closed:
        return StreamEnd::Drained;
      case mq::RecvStatus::TimedOut:   // only with a deadline, which recv_batch has not
      case mq::RecvStatus::Connected:  // only when connections are reported, which they are not here
        break;
    }
  }
}

}  // namespace zelo::cli
