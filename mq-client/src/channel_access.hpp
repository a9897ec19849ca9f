#pragma once
// What the library itself may see of an event channel beyond its public face: the
// connection task's wait for room in a full channel, the client's way to end it, and
// the record of why the task ended.

#include <memory>

#include "zelo/mq/event_channel.hpp"
#include "zelo/mq/stream_end.hpp"

namespace zelo::mq::detail {

struct ChannelAccess {
  // False when the channel has room (as has_room()). True when it is full: then
  // room_descriptor() turns readable once the receiver takes events or is gone, or
  // end_room_wait() is called, whichever comes first; only one of them signals it.
  static bool watch_for_room(const EventSender& sender);
  // An eventfd owned by the channel: the waiter reads it to reset it; never close it.
  static int room_descriptor(const EventSender& sender);

  // For ending a wait for room from elsewhere (MqClient::stop()), without keeping the
  // channel alive.
  static std::weak_ptr<ChannelState> channel(const EventSender& sender);
  // Signals a wait for room of the channel, if one is watched. Any thread.
  static void end_room_wait(const std::weak_ptr<ChannelState>& channel) noexcept;

  // Records why the task ended (EventReceiver::end()); the first record stays.
  static void set_end(const EventSender& sender, StreamEnd end);
};

}  // namespace zelo::mq::detail
