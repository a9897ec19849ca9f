#pragma once
// The connection task: connect, read and deliver, reconnect after a pause, until
// `running` is cleared. The pauses between attempts go through the ReconnectDelay
// seam. While the channel is full the task waits for the receiver to take events,
// without waking in between; whoever clears `running` then ends that wait with
// ChannelAccess::end_room_wait. With `report_connections` each opened connection is
// marked in the channel before its events. Before the task lets the channel close it
// records why it ended (EventReceiver::end()).

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "connection.hpp"
#include "handshake_request.hpp"
#include "zelo/mq/event.hpp"
#include "zelo/mq/event_channel.hpp"

namespace zelo::mq {

inline constexpr std::chrono::milliseconds kReconnectDelay{1000};
// The channel's capacity: past this many waiting events the task stops reading the
// connection until the receiver takes some.
inline constexpr std::size_t kChannelCapacity = 16 * 1024;

// What the task owns; released when it ends (the channel then ends too).
struct TaskInputs {
  HandshakeRequest request;
  std::shared_ptr<std::atomic<bool>> running;
  EventSender sender;
  DeviceFilter filter;
  bool report_connections = false;
  // An attempt the service refuses (HTTP 401 or 403) ends the task instead of being retried.
  bool end_on_refusal = false;
};

boost::asio::awaitable<void> run_connection_task(TaskInputs inputs, detail::ConnectSeams seams);

// Spawns the task on `executor`, or on a strand of it; nobody waits for it.
void start_connection_task(const boost::asio::any_io_executor& executor, TaskInputs inputs,
                           detail::ConnectSeams seams, bool on_strand = false);

}  // namespace zelo::mq
