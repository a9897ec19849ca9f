#pragma once
// The subscribe loop: one line per wanted event until interrupted or the channel ends.

#include "subscribe/line_writer.hpp"
#include "subscribe/subscribe_options.hpp"
#include "zelo/mq/event_channel.hpp"

namespace zelo::cli {

enum class StreamEnd {
  Interrupted,  // the receiver was woken: the interrupt line was written
  Drained,      // the channel ended: nothing more was written
};

// Waits for the next event, the end of the channel or a wake (the interrupt), and
// writes the line of every event whose kind is on, each line as it comes. Whoever
// wakes the receiver has already asked the client to stop.
StreamEnd stream_events(mq::EventReceiver& events, const EventKinds& kinds, LineWriter& out);

}  // namespace zelo::cli
