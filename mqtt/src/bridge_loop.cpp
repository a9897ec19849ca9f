/*
 * Runs the whole bridge on one io_context: signals, timers, MQTT client callbacks, the event
 * stream's notify descriptor and the completions of platform requests all come in as handlers.
 * Work that needs the platform is submitted to the request pool, and its result comes back as a
 * completion that runs here. The expected order is mqtt_handlers() for the client, then start(),
 * then run(). The first successful account read starts the broker connection. stopping_ gates
 * almost every handler. begin_stop leads to finish(), which stops io_ and so ends run(), either
 * through the client's `stopped` callback or through the stop deadline.
 */
#include "bridge_loop.hpp"

#include <signal.h>

#include <exception>
#include <memory>
#include <utility>

#include <boost/asio/post.hpp>

namespace zelo::mqtt {
namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

// Marks and wakes taken in a row before other handlers get their turn.
constexpr int kEventRounds = 8;

// Gives a readable name for the five signals the loop registers; any other number is logged with a
// generic phrase.
const char* signal_name(int number) {
  switch (number) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    case SIGUSR1:
      return "SIGUSR1";
    case SIGUSR2:
      return "SIGUSR2";
  }
  return "a signal";
}

}  // namespace

// Only binds references and creates the timers and signal set on io_; nothing is scheduled until
// start().
BridgeLoop::BridgeLoop(asio::io_context& io, Bridge& bridge, MqttClient& mqtt, RequestPool& pool, Logger& log,
                       std::optional<std::string> home, std::chrono::seconds refresh, LoopHooks hooks)
    : io_(io),
      bridge_(bridge),
      mqtt_(mqtt),
      pool_(pool),
      log_(log),
      home_(std::move(home)),
      refresh_(refresh),
      signals_(io),
      refresh_timer_(io),
      expiry_timer_(io),
      stop_timer_(io),
      report_timer_(io),
      collect_timer_(io),
      stream_timer_(io),
      watchdog_timer_(io),
      ready_timer_(io),
      hooks_(std::move(hooks)) {}

// Every handler captures `this`, so the loop must outlive the client's use of them.
MqttHandlers BridgeLoop::mqtt_handlers() {
  MqttHandlers handlers;
  handlers.connected = [this] { broker_connected(); };
  handlers.disconnected = [this](const std::string& reason) {
    // A refusal (a certificate, a password) is shown once, its repetitions at debug.
    if (bridge_.is_connected()) {
      log_.warning("broker connection lost: " + reason + "; reconnecting");
    } else if (reason != last_broker_failure_) {
      log_.warning("broker not reached: " + reason + "; retrying");
    } else {
      log_.debug("broker not reached: " + reason);
    }
    // Remembered so the next identical failure drops to debug; broker_connected clears it, so the
    // first failure after a good connection warns again.
    last_broker_failure_ = reason;
    // A collection window left from a connection that is gone must not call collected() after the
    // drop.
    collect_timer_.cancel();
    bridge_.disconnected();
    if (hooks_.notifier != nullptr) hooks_.notifier->status(status_line());
  };
  handlers.message = [this](MqttMessage m) {
    // Messages that arrive once stopping has begun are dropped.
    if (!stopping_) bridge_.message(m);
  };
  handlers.drained = [this] { drained(); };
  // The normal end of a stop: begin_stop calls mqtt_.stop(), and the client answers here.
  handlers.stopped = [this] { finish(); };
  return handlers;
}

void BridgeLoop::start() {
  // The bridge asks for platform work through these hooks; each one turns into a pool request or a
  // log change inside this loop.
  bridge_.send_command = [this](CommandRequest request) { submit_command(std::move(request)); };
  bridge_.request_snapshot = [this](const std::string& id) { take_snapshot(id); };
  bridge_.request_refresh = [this] { read_account(); };
  bridge_.set_log_level = [this](LogLevel level) { log_.set_level(level); };

  // SIGUSR1 and SIGUSR2 mean nothing here; taken and logged, they end nothing.
  for (int number : {SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGUSR2}) signals_.add(number);
  // Re-arms itself after each signal, so one call covers the whole run.
  wait_for_signal();

  // The first summary comes one interval after start; report() re-arms it from then on.
  report_timer_.expires_after(kReportInterval);
  report_timer_.async_wait([this](const boost::system::error_code& ec) {
    if (!ec) report();
  });
  if (hooks_.notifier != nullptr && hooks_.notifier->watchdog_interval()) watchdog();
  // The broker is not started here; account_read starts it after the first successful read.
  open_stream();
  read_account();
}

// ---- the broker and systemd ----

void BridgeLoop::broker_connected() {
  last_broker_failure_.clear();
  log_.info("connected to the broker");
  bridge_.connected();
  // expires_after cancels any wait still pending, so a reconnect restarts the window instead of
  // adding a second one.
  collect_timer_.expires_after(kCollectTime);
  collect_timer_.async_wait([this](const boost::system::error_code& ec) {
    if (!ec && !stopping_) bridge_.collected();
  });
  // The broker being up may be the last condition missing for "ready".
  notify_ready();
}

// Worked example: "3 devices, cloud online, broker connected".
std::string BridgeLoop::status_line() const {
  return std::to_string(bridge_.device_count()) + " devices, cloud " + (bridge_.cloud_online() ? "online" : "offline") +
         ", broker " + (bridge_.is_connected() ? "connected" : "disconnected");
}

void BridgeLoop::notify_ready() {
  if (hooks_.notifier == nullptr || stopping_) return;
  // Ready once the broker has the account (what was published is acknowledged); after a
  // reload, once the account is read again, whether or not that read succeeded.
  if (!((!ready_sent_ || reloading_) && first_read_done_ && bridge_.is_connected() && !reading_)) {
    hooks_.notifier->status(status_line());
    return;
  }
  if (!mqtt_.settled()) {
    // Polls every 20 ms until the client settles; std::exchange returns the old flag, so at most
    // one poll timer is pending.
    if (std::exchange(ready_armed_, true)) return;
    ready_timer_.expires_after(std::chrono::milliseconds(20));
    ready_timer_.async_wait([this](const boost::system::error_code& ec) {
      // Cleared even when the wait is cancelled, so a later call can arm the poll again.
      ready_armed_ = false;
      if (!ec) notify_ready();
    });
    return;
  }
  // After this, calls only refresh the status until a SIGHUP sets reloading_.
  ready_sent_ = true;
  reloading_ = false;
  hooks_.notifier->ready(status_line());
}

void BridgeLoop::watchdog() {
  // Sent from the loop itself: a loop that stops turning stops sending.
  hooks_.notifier->watchdog();
  // finish() cancels this timer, which ends the chain.
  watchdog_timer_.expires_after(*hooks_.notifier->watchdog_interval());
  watchdog_timer_.async_wait([this](const boost::system::error_code& ec) {
    if (!ec) watchdog();
  });
}

// io_.run() returns once finish() calls io_.stop(). An exception thrown by a handler leaves run(),
// is logged, and the loop re-enters run() with the remaining handlers. The value returned is
// whatever begin_stop stored.
int BridgeLoop::run() {
  for (;;) {
    try {
      io_.run();
      return exit_code_;
    } catch (const std::exception& e) {
      log_.error(std::string("unexpected failure on the loop: ") + e.what() + "; going on");
    } catch (...) {
      log_.error("unexpected failure on the loop; going on");
    }
  }
}

// ---- signals and stopping ----

void BridgeLoop::wait_for_signal() {
  signals_.async_wait([this](const boost::system::error_code& ec, int number) {
    // An error ends the re-arming chain.
    if (ec) return;
    on_signal(number);
    wait_for_signal();
  });
}

void BridgeLoop::on_signal(int number) {
  switch (number) {
    case SIGINT:
    case SIGTERM:
      // A second SIGINT or SIGTERM skips the wait for the broker to close.
      if (stopping_) {
        log_.info(std::string("stopping at once on a second ") + signal_name(number));
        finish();
        return;
      }
      // Passes the current exit_code_, normally 0, so a signal does not change an exit code
      // already set.
      begin_stop(std::string("stopping on ") + signal_name(number), exit_code_);
      return;
    case SIGHUP:
      if (stopping_) return;
      log_.info("SIGHUP: reading the account again");
      if (hooks_.notifier != nullptr) {
        // Makes notify_ready send "ready" again once this read is over, even if the read failed.
        reloading_ = true;
        hooks_.notifier->reloading();
      }
      read_account();
      return;
    default:
      log_.info(std::string(signal_name(number)) + " ignored");
      return;
  }
}

void BridgeLoop::begin_stop(const std::string& why, int exit_code) {
  // Idempotent: only the first call stores its exit code.
  if (stopping_) return;
  stopping_ = true;
  exit_code_ = exit_code;
  log_.info(why);
  if (hooks_.notifier != nullptr) hooks_.notifier->stopping();
  if (const std::size_t under_way = pool_.in_flight(); under_way > 0) {
    log_.info("abandoning " + std::to_string(under_way) + " platform request" + (under_way == 1 ? "" : "s") +
              " under way");
  }
  pool_.abandon();
  // Each of these handlers returns on a cancelled wait, so none of them runs after this.
  refresh_timer_.cancel();
  expiry_timer_.cancel();
  collect_timer_.cancel();
  stream_timer_.cancel();
  // Drops the watcher on the stream's descriptor, so no further wake reaches take_events.
  events_ready_.reset();
  // Without a started broker there is nothing to mark offline, so the loop ends at once.
  if (!broker_started_) {
    finish();
    return;
  }
  // The offline state goes out before anything still waiting.
  mqtt_.discard_pending();
  bridge_.stop();
  mqtt_.stop();  // calls back `stopped` once closed
  // If `stopped` arrives first, finish() cancels this deadline; otherwise the loop ends after 4000
  // ms anyway.
  stop_timer_.expires_after(kStopDeadline);
  stop_timer_.async_wait([this](const boost::system::error_code& ec) {
    if (ec) return;
    log_.warning("the broker connection did not close in time");
    finish();
  });
}

void BridgeLoop::finish() {
  // Reached from the client's `stopped`, the deadline or a second signal; cancelling the timers
  // that re-arm themselves leaves nothing pending.
  stop_timer_.cancel();
  report_timer_.cancel();
  watchdog_timer_.cancel();
  ready_timer_.cancel();
  io_.stop();
}

// ---- the account ----

void BridgeLoop::read_account() {
  if (stopping_) return;
  // At most one read is in flight; requests made during it are folded into a single follow-up
  // read.
  if (reading_) {
    read_again_ = true;  // what changed meanwhile is read once this read is in
    return;
  }
  reading_ = true;
  // A read requested by hand also restarts the refresh period, since account_read arms the timer
  // again.
  refresh_timer_.cancel();
  pool_.submit(
      [this, known = bridge_.known_models()](Platform& platform) -> RequestPool::Completion {
        auto read = std::make_shared<Result<AccountRead>>(zelo::mqtt::read_account(platform, home_, known, log_));
        return [this, read] { account_read(std::move(*read)); };
      },
      [this](const std::string& what) { account_read(std::unexpected(Error::plain(what))); });
}

void BridgeLoop::account_read(Result<AccountRead> read) {
  reading_ = false;
  // A read that finishes after the stop began is discarded.
  if (stopping_) return;
  std::chrono::seconds next = refresh_;
  if (read) {
    bridge_.apply_account(std::move(*read));
    first_read_done_ = true;
    if (!broker_started_) {
      // Nothing is published before the account is known to be readable.
      broker_started_ = true;
      if (auto error = hooks_.start_broker ? hooks_.start_broker() : std::nullopt) {
        log_.error(*error);
        begin_stop("stopping", 1);
        return;
      }
    }
  } else if (!first_read_done_ && read.error().api_error()) {
    // A refused key, an unknown home: no retry mends that.
    log_.error(read.error().message());
    begin_stop("stopping", 1);
    return;
  } else {
    log_.warning(std::string(first_read_done_ ? "re-reading" : "reading") +
                 " the account failed: " + read.error().message());
    bridge_.account_failed(read.error().message());
    // Failures retry after min(30 s, refresh). Before the first success the wait also doubles from
    // 1 s: with a 600 s refresh the tries come after 1, 2, 4, 8, 16, 30, 30 s.
    next = std::min<std::chrono::seconds>(kRetryRead, refresh_);
    if (!first_read_done_) {
      // Until the first read, sooner: the network may still be coming up.
      next = std::min(next, first_read_wait_);
      first_read_wait_ = std::min<std::chrono::seconds>(first_read_wait_ * 2, kRetryRead);
    }
  }
  // An immediate re-read replaces the timer and leaves notify_ready to that read's outcome.
  if (std::exchange(read_again_, false)) {
    read_account();
    return;
  }
  notify_ready();
  refresh_timer_.expires_after(next);
  refresh_timer_.async_wait([this](const boost::system::error_code& ec) {
    if (!ec) read_account();
  });
}

// ---- commands and snapshots ----

void BridgeLoop::submit_command(CommandRequest request) {
  // Queued requests wait for the device's turn, and expiry is armed for them. Full requests are
  // counted for the minute's summary and are failed at once.
  switch (commands_.submit(request, Clock::now())) {
    case CommandQueues::Admission::SendNow:
      send_command(request);
      return;
    case CommandQueues::Admission::Queued:
      arm_expiry();
      return;
    case CommandQueues::Admission::Full:
      ++refused_full_;
      bridge_.command_failed(request.device_id, "", "too many pending commands", false);
      return;
  }
}

void BridgeLoop::send_command(const CommandRequest& request) {
  pool_.submit(
      [this, request](Platform& platform) -> RequestPool::Completion {
        auto outcome = std::make_shared<CommandOutcome>(send_command_request(platform, request));
        return [this, outcome] { command_answered(*outcome); };
      },
      [this, request](const std::string& what) {
        // A request the pool could not run still goes through command_answered, so the device's
        // queue moves on.
        command_answered(CommandOutcome{request, std::unexpected(Error::plain(what))});
      });
}

void BridgeLoop::command_answered(const CommandOutcome& outcome) {
  if (stopping_) return;
  bridge_.command_done(outcome);
  // done() may hand back the next queued request for the same device.
  if (auto next = commands_.done(outcome.request.device_id)) send_command(*next);
}

void BridgeLoop::arm_expiry() {
  // Only one expiry wait exists at a time; it targets the earliest expiry that CommandQueues
  // reports.
  if (expiry_armed_ || stopping_) return;
  const auto at = commands_.next_expiry();
  if (!at) return;
  expiry_armed_ = true;
  expiry_timer_.expires_at(*at);
  expiry_timer_.async_wait([this](const boost::system::error_code& ec) {
    // Cleared even on cancel, so a later arm_expiry is not blocked.
    expiry_armed_ = false;
    if (ec) return;
    for (const CommandRequest& expired : commands_.expire(Clock::now())) {
      ++refused_expired_;
      bridge_.command_failed(expired.device_id, "", "expired", false);
    }
    // Re-arms for whatever is still queued.
    arm_expiry();
  });
}

void BridgeLoop::take_snapshot(const std::string& device_id) {
  // One snapshot per device at a time; a second request while one is under way is refused as busy.
  if (!snapshots_.insert(device_id).second) {
    bridge_.command_failed(device_id, "", "busy");
    return;
  }
  log_.info("taking a snapshot on " + device_id);
  pool_.submit(
      [this, device_id](Platform& platform) -> RequestPool::Completion {
        auto url = std::make_shared<Result<std::string>>(platform.snapshot(device_id));
        return [this, device_id, url] { snapshot_done(device_id, *url); };
      },
      [this, device_id](const std::string& what) { snapshot_done(device_id, std::unexpected(Error::plain(what))); });
}

void BridgeLoop::snapshot_done(const std::string& device_id, const Result<std::string>& url) {
  // Erased even while stopping, so the set only ever holds requests still under way.
  snapshots_.erase(device_id);
  if (!stopping_) bridge_.snapshot_taken(device_id, url);
}

// ---- the event stream ----

void BridgeLoop::take_events() {
  // Up to kEventRounds (8) Connected or Woken statuses are handled per turn. An Event batch ends
  // the turn after one batch, TimedOut waits for the descriptor, and Closed schedules a reconnect.
  for (int round = 0; round < kEventRounds; ++round) {
    if (stopping_ || !events_ready_) return;
    // A busy broker connection holds the stream back (its channel, then its socket) rather
    // than letting the outbox grow; `drained` resumes it.
    if (mqtt_.busy()) {
      events_paused_ = true;
      return;
    }
    switch (events_->try_recv_batch(batch_)) {
      case mq::RecvStatus::Event:
        // One batch a turn: timers and signals are not held up by a flood.
        bridge_.events(batch_);
        asio::post(io_, [this] { take_events(); });
        return;
      case mq::RecvStatus::Connected:
        // Start time for stream_ended's check of whether the stream settled.
        stream_since_ = Clock::now();
        // last_stream_end_ is empty unless an end was logged, so the first connection logs nothing
        // here.
        if (!last_stream_end_.empty()) log_.info("event stream connected again");
        last_stream_end_.clear();
        // The account is read again when the bridge's answer asks for it.
        if (bridge_.event_stream_connected()) read_account();
        if (hooks_.notifier != nullptr) hooks_.notifier->status(status_line());
        continue;
      case mq::RecvStatus::Woken:
        continue;
      case mq::RecvStatus::Closed: {
        const std::optional<mq::StreamEnd> end = events_->end();
        // The watcher goes before the receiver whose descriptor it watches.
        events_ready_.reset();
        events_.reset();
        if (end) {
          stream_ended(end->text, end->kind == mq::StreamEnd::Kind::Refused);
        } else {
          stream_ended("the event stream ended", false);
        }
        return;
      }
      case mq::RecvStatus::TimedOut:
        events_ready_->stream().async_wait(asio::posix::stream_descriptor::wait_read,
                                           [this](const boost::system::error_code& ec) {
                                             if (!ec) take_events();
                                           });
        return;
    }
  }
  // After eight rounds the loop yields, then carries on.
  asio::post(io_, [this] { take_events(); });
}

void BridgeLoop::open_stream() {
  if (stopping_) return;
  // Without the hook, opening fails every time and the reconnect back-off keeps retrying.
  auto stream = hooks_.connect_stream ? hooks_.connect_stream()
                                      : std::expected<mq::EventReceiver, std::string>(std::unexpected("no event stream"));
  if (!stream) {
    stream_ended(stream.error(), false);
    return;
  }
  events_.emplace(std::move(*stream));
  events_ready_.emplace(io_, events_->notify_descriptor());
  asio::post(io_, [this] { take_events(); });
}

void BridgeLoop::stream_ended(const std::string& reason, bool refused) {
  if (stopping_) return;
  // A stream that stayed up a while starts the back-off afresh; one that ends at once
  // (a refusal, a failing server) waits longer each time.
  if (stream_since_ != Clock::time_point{} && Clock::now() - stream_since_ >= kStreamSettled) {
    stream_wait_ = kFirstStreamWait;
  }
  // Cleared so that a failure to open, which never connected, cannot reset the back-off.
  stream_since_ = {};
  const std::chrono::seconds wait = stream_wait_;
  const std::chrono::seconds most = refused ? kMaxRefusedWait : kMaxStreamWait;
  stream_wait_ = std::min<std::chrono::seconds>(stream_wait_ * 2, most);
  // One line per change: a refusal repeated every few minutes is not news.
  const std::string line = "event stream ended: " + reason;
  if (line != last_stream_end_) {
    log_.warning(line + "; connecting again in " + std::to_string(wait.count()) + " s");
  } else if (log_.enabled(LogLevel::Debug)) {
    log_.debug(line + "; connecting again in " + std::to_string(wait.count()) + " s");
  }
  last_stream_end_ = line;
  bridge_.event_stream_ended(reason);
  if (hooks_.notifier != nullptr) hooks_.notifier->status(status_line());
  stream_timer_.expires_after(wait);
  stream_timer_.async_wait([this](const boost::system::error_code& ec) {
    if (!ec) open_stream();
  });
}

void BridgeLoop::drained() {
  // Called when the client's outbox has emptied; a stream paused in take_events resumes here.
  bridge_.publish_due();
  if (std::exchange(events_paused_, false)) take_events();
}

void BridgeLoop::report() {
  if (const std::uint64_t dropped = mqtt_.take_dropped(); dropped > 0) {
    log_.warning(std::to_string(dropped) + " messages dropped in the last minute: the broker did not take them in time");
  }
  // The counters restart at zero for each interval.
  const std::uint64_t full = std::exchange(refused_full_, 0);
  const std::uint64_t expired = std::exchange(refused_expired_, 0);
  if (full + expired > 0) {
    log_.warning("commands refused in the last minute: " + std::to_string(full) + " with too many pending, " +
                 std::to_string(expired) + " expired");
  }
  report_timer_.expires_after(kReportInterval);
  report_timer_.async_wait([this](const boost::system::error_code& ec) {
    if (!ec) report();
  });
}

}  // namespace zelo::mqtt
