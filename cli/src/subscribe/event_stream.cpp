#include "subscribe/event_stream.hpp"

#include <string>

#include "subscribe/event_line.hpp"

namespace zelo::cli {

StreamEnd stream_events(mq::EventReceiver& events, const EventKinds& kinds, LineWriter& out) {
  EventLineWriter lines;
  std::string pending;
  pending.reserve(kWriteBatchBytes + 4096);
  auto flush = [&] {
    if (!pending.empty()) out.write_lines(pending);
    pending.clear();
  };
  while (true) {
    // With lines pending, only look at what is queued already.
    mq::Received next = pending.empty() ? events.recv() : events.recv_for({});
    switch (next.status) {
      case mq::RecvStatus::Event:
        if (kinds.allows(*next.event)) lines.append(pending, *next.event);
        if (pending.size() >= kWriteBatchBytes) flush();
        break;
      case mq::RecvStatus::TimedOut:  // nothing queued
        flush();
        break;
      case mq::RecvStatus::Woken:
        pending += kInterruptLine;
        flush();
        return StreamEnd::Interrupted;
      case mq::RecvStatus::Closed:
        flush();
        return StreamEnd::Drained;
    }
  }
}

}  // namespace zelo::cli
