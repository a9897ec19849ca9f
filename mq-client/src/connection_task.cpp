#include "connection_task.hpp"

#include <cstdint>
#include <optional>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "channel_access.hpp"
#include "inbound.hpp"
#include "stream_end_text.hpp"

namespace zelo::mq {
namespace {

namespace asio = boost::asio;

// Events decoded from what has already arrived go out together, before the task
// waits for more (or after this many, so that a long burst still flows).
constexpr std::size_t kBatchLimit = 256;

// The task's wait for room in a full channel: the channel's room descriptor, watched
// in the io_context. The descriptor is borrowed: released, never closed, here.
class RoomWait {
 public:
  RoomWait(const asio::any_io_executor& executor, int fd) : descriptor_(executor, fd) {}
  RoomWait(const RoomWait&) = delete;
  RoomWait& operator=(const RoomWait&) = delete;
  ~RoomWait() { descriptor_.release(); }

  // Until the descriptor is signalled; reading it resets it.
  asio::awaitable<void> wait() {
    std::uint64_t count = 0;
    co_await descriptor_.async_read_some(asio::buffer(&count, sizeof count), asio::use_awaitable);
  }

 private:
  asio::posix::stream_descriptor descriptor_;
};

// Records why the task ends and clears `running`.
void end_task(TaskInputs& task, StreamEnd end) {
  detail::ChannelAccess::set_end(task.sender, std::move(end));
  task.running->exchange(false);
}

// Reads until the connection ends or the client is to stop. While the channel is full
// the connection is not read: its buffers fill and the service has to slow down. The
// task then sleeps until the receiver takes events (or goes), or stop() wakes it.
asio::awaitable<void> read_loop(Connection& connection, TaskInputs& task) {
  json::Document document;
  std::optional<RoomWait> room;  // made at the first wait for room
  std::vector<MqEvent> batch;
  // False when the receiver is gone: `running` is then cleared.
  auto deliver = [&] {
    if (batch.empty() || task.sender.push_all(batch)) return true;
    task.running->exchange(false);
    return false;
  };
  for (;;) {
    if (!batch.empty() && (batch.size() >= kBatchLimit || !connection.ready())) {
      if (!deliver()) co_return;
      while (detail::ChannelAccess::watch_for_room(task.sender)) {
        // A stop() that came before the watch found nothing to signal.
        if (!task.running->load()) co_return;
        if (!room) room.emplace(co_await asio::this_coro::executor, detail::ChannelAccess::room_descriptor(task.sender));
        co_await room->wait();
        if (!task.running->load()) co_return;
      }
    }
    InboundItem item = co_await connection.read();
    if (!task.running->load()) {
      deliver();
      co_return;
    }
    InboundDecision decision = classify_inbound(item, task.filter, document);
    switch (decision.step) {
      case ReadStep::Continue:
        continue;
      case ReadStep::Leave:
        deliver();
        co_return;
      case ReadStep::Stop:
        deliver();
        end_task(task, std::move(*decision.end));
        co_return;
      case ReadStep::Deliver:
        batch.push_back(std::move(*decision.event));
        continue;
    }
  }
}

class TimerDelay final : public ReconnectDelay {
 public:
  asio::awaitable<void> wait(std::chrono::milliseconds duration) override {
    asio::steady_timer timer(co_await asio::this_coro::executor, duration);
    co_await timer.async_wait(asio::use_awaitable);
  }
};

// Connects, reads and reconnects until `running` is cleared, by the task itself (which
// then records why) or by a stop.
asio::awaitable<void> connect_and_read(TaskInputs& task, detail::ConnectSeams& seams) {
  for (;;) {
    if (!task.running->load()) co_return;
    OpenResult attempt = co_await seams.connector->open(task.request);
    if (!attempt.connection) {
      if (!task.running->load()) co_return;
      if (attempt.refusal && task.end_on_refusal) {
        end_task(task, refused_end(attempt.refusal->status, attempt.refusal->reason));
        co_return;
      }
      co_await seams.delay->wait(kReconnectDelay);
      continue;
    }
    if (task.report_connections && !task.sender.mark_connected()) {
      task.running->exchange(false);  // the receiver is gone
      co_return;
    }
    co_await read_loop(*attempt.connection, task);
    if (!task.running->load()) co_return;
    // The connection stays open during the pause and is released after it.
    co_await seams.delay->wait(kReconnectDelay);
  }
}

}  // namespace

std::shared_ptr<ReconnectDelay> make_timer_delay() { return std::make_shared<TimerDelay>(); }

asio::awaitable<void> run_connection_task(TaskInputs task, detail::ConnectSeams seams) {
  co_await connect_and_read(task, seams);
  // An end the task did not record was a stop (or a dropped receiver). The channel
  // closes after this, when the task's sender goes.
  detail::ChannelAccess::set_end(task.sender, stopped_end());
}

void start_connection_task(const asio::any_io_executor& executor, TaskInputs inputs, detail::ConnectSeams seams,
                           bool on_strand) {
  auto running = inputs.running;
  const asio::any_io_executor where = on_strand ? asio::any_io_executor(asio::make_strand(executor)) : executor;
  asio::co_spawn(where, run_connection_task(std::move(inputs), std::move(seams)),
                 [running](const std::exception_ptr& error) {
                   // Only an exception (e.g. out of memory) gets here early; the task is over.
                   if (error) running->exchange(false);
                 });
}

}  // namespace zelo::mq
