#pragma once
// The subscribe loop: one line per wanted event until interrupted or the channel ends.

#include <cstddef>
#include <functional>

#include "subscribe/line_writer.hpp"
#include "subscribe/subscribe_options.hpp"
#include "zelo/mq/event_channel.hpp"

namespace zelo::cli {

enum class StreamEnd {
  Interrupted,  // the receiver was woken: the interrupt line was written
  Failed,       // the receiver was woken for a failure: no interrupt line
  Drained,      // the channel ended: nothing more was written
};

// Lines of a batch are handed to the writer in pieces of about this size.
inline constexpr std::size_t kWriteChunk = 64 * 1024;

// Waits for events, the end of the channel or a wake (the interrupt), and writes the
// line of every event whose kind is on. Everything queued at a wake-up goes out in
// one write (one per kWriteChunk), so a lone event's line is written at once and a
// backlog costs few writes. A wake is looked at between writes and by a writer that
// waits for its output (through the receiver's wake descriptor); the lines not yet
// written then are given up, and the interrupt line goes out as far as the output
// takes it without waiting. Whoever wakes the receiver has already asked the client
// to stop. A wake for which `failed()` is true means that the runtime failed: the rest
// of a line cut short goes out as far as the output takes it, without the interrupt
// line.
StreamEnd stream_events(mq::EventReceiver& events, const EventKinds& kinds, LineWriter& out,
                        const std::function<bool()>& failed = [] { return false; });

}  // namespace zelo::cli
