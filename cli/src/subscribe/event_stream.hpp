#pragma once
// The subscribe loop: one line per wanted event until interrupted or the channel ends.

#include <cstddef>

#include "subscribe/line_writer.hpp"
#include "subscribe/subscribe_options.hpp"
#include "zelo/mq/event_channel.hpp"

namespace zelo::cli {

enum class StreamEnd {
  Interrupted,  // the receiver was woken: the interrupt line was written
  Drained,      // the channel ended: nothing more was written
};

// Lines of events already queued are written together, up to this many bytes.
inline constexpr std::size_t kWriteBatchBytes = 64 * 1024;

// Waits for the next event, the end of the channel or a wake (the interrupt), and
// writes the line of every event whose kind is on. No line waits for a later event:
// the lines are written before each wait. Whoever wakes the receiver has already
// asked the client to stop.
StreamEnd stream_events(mq::EventReceiver& events, const EventKinds& kinds, LineWriter& out);

}  // namespace zelo::cli
