#include "subscribe/event_stream.hpp"

#include <string>

#include "subscribe/event_line.hpp"

namespace zelo::cli {

StreamEnd stream_events(mq::EventReceiver& events, const EventKinds& kinds, LineWriter& out) {
  EventLineWriter lines;
  std::string line;
  while (true) {
    mq::Received next = events.recv();
    switch (next.status) {
      case mq::RecvStatus::Event:
        if (!kinds.allows(*next.event)) break;
        line.clear();
        lines.append(line, *next.event);
        out.write_line(line);
        break;
      case mq::RecvStatus::Woken:
        out.write_line(kInterruptLine);
        return StreamEnd::Interrupted;
      case mq::RecvStatus::Closed:
        return StreamEnd::Drained;
      case mq::RecvStatus::TimedOut:  // only with a deadline, which recv() has not
        break;
    }
  }
}

}  // namespace zelo::cli
