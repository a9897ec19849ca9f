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

BridgeLoop::BridgeLoop(asio::io_context& io, Bridge& bridge, MqttClient& mqtt, RequestPool& pool, Logger& log,
                       std::optional<std::string> home, std::chrono::seconds refresh)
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
      report_timer_(io) {}

MqttHandlers BridgeLoop::mqtt_handlers() {
  MqttHandlers handlers;
  handlers.connected = [this] {
    last_broker_failure_.clear();
    bridge_.connected();
  };
  handlers.disconnected = [this](const std::string& reason) {
    // A refusal (a certificate, a password) is shown once, its repetitions at debug.
    if (bridge_.is_connected()) {
      log_.warning("broker connection lost: " + reason + "; reconnecting");
    } else if (reason != last_broker_failure_) {
      log_.warning("broker not reached: " + reason + "; retrying");
    } else {
      log_.debug("broker not reached: " + reason);
    }
    last_broker_failure_ = reason;
    bridge_.disconnected();
  };
  handlers.message = [this](MqttMessage m) {
    if (!stopping_) bridge_.message(m);
  };
  handlers.drained = [this] { drained(); };
  handlers.stopped = [this] { finish(); };
  return handlers;
}

void BridgeLoop::start(mq::EventReceiver events) {
  bridge_.send_command = [this](CommandRequest request) { submit_command(std::move(request)); };
  bridge_.request_snapshot = [this](const std::string& id) { take_snapshot(id); };

  // SIGUSR1 and SIGUSR2 mean nothing here; taken and logged, they end nothing.
  for (int number : {SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGUSR2}) signals_.add(number);
  wait_for_signal();

  events_.emplace(std::move(events));
  events_ready_.emplace(io_, events_->notify_descriptor());
  asio::post(io_, [this] { take_events(); });

  report_timer_.expires_after(kReportInterval);
  report_timer_.async_wait([this](const boost::system::error_code& ec) {
    if (!ec) report();
  });
  read_account();
}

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
    if (ec) return;
    on_signal(number);
    wait_for_signal();
  });
}

void BridgeLoop::on_signal(int number) {
  switch (number) {
    case SIGINT:
    case SIGTERM:
      if (stopping_) {
        log_.info(std::string("stopping at once on a second ") + signal_name(number));
        finish();
        return;
      }
      begin_stop(std::string("stopping on ") + signal_name(number), exit_code_);
      return;
    case SIGHUP:
      log_.info("SIGHUP: reading the account again");
      read_account();
      return;
    default:
      log_.info(std::string(signal_name(number)) + " ignored");
      return;
  }
}

void BridgeLoop::begin_stop(const std::string& why, int exit_code) {
  if (stopping_) return;
  stopping_ = true;
  exit_code_ = exit_code;
  log_.info(why);
  if (const std::size_t under_way = pool_.in_flight(); under_way > 0) {
    log_.info("abandoning " + std::to_string(under_way) + " platform request" + (under_way == 1 ? "" : "s") +
              " under way");
  }
  pool_.abandon();
  refresh_timer_.cancel();
  expiry_timer_.cancel();
  events_ready_.reset();
  // The offline state goes out before anything still waiting.
  mqtt_.discard_pending();
  bridge_.stop();
  mqtt_.stop();  // calls back `stopped` once closed
  stop_timer_.expires_after(kStopDeadline);
  stop_timer_.async_wait([this](const boost::system::error_code& ec) {
    if (ec) return;
    log_.warning("the broker connection did not close in time");
    finish();
  });
}

void BridgeLoop::finish() {
  stop_timer_.cancel();
  report_timer_.cancel();
  io_.stop();
}

// ---- the account ----

void BridgeLoop::read_account() {
  if (stopping_) return;
  if (reading_) {
    read_again_ = true;  // what changed meanwhile is read once this read is in
    return;
  }
  reading_ = true;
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
  if (stopping_) return;
  std::chrono::seconds next = refresh_;
  if (read) {
    bridge_.apply_account(std::move(*read));
    first_read_done_ = true;
  } else {
    log_.warning(std::string(first_read_done_ ? "re-reading" : "reading") +
                 " the account failed: " + read.error().message());
    next = std::min<std::chrono::seconds>(kRetryRead, refresh_);
  }
  if (std::exchange(read_again_, false)) {
    read_account();
    return;
  }
  refresh_timer_.expires_after(next);
  refresh_timer_.async_wait([this](const boost::system::error_code& ec) {
    if (!ec) read_account();
  });
}

// ---- commands and snapshots ----

void BridgeLoop::submit_command(CommandRequest request) {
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
        command_answered(CommandOutcome{request, std::unexpected(Error::plain(what))});
      });
}

void BridgeLoop::command_answered(const CommandOutcome& outcome) {
  if (stopping_) return;
  bridge_.command_done(outcome);
  if (auto next = commands_.done(outcome.request.device_id)) send_command(*next);
}

void BridgeLoop::arm_expiry() {
  if (expiry_armed_ || stopping_) return;
  const auto at = commands_.next_expiry();
  if (!at) return;
  expiry_armed_ = true;
  expiry_timer_.expires_at(*at);
  expiry_timer_.async_wait([this](const boost::system::error_code& ec) {
    expiry_armed_ = false;
    if (ec) return;
    for (const CommandRequest& expired : commands_.expire(Clock::now())) {
      ++refused_expired_;
      bridge_.command_failed(expired.device_id, "", "expired", false);
    }
    arm_expiry();
  });
}

void BridgeLoop::take_snapshot(const std::string& device_id) {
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
  snapshots_.erase(device_id);
  if (!stopping_) bridge_.snapshot_taken(device_id, url);
}

// ---- the event stream ----

void BridgeLoop::take_events() {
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
        if (bridge_.event_stream_connected()) read_account();
        continue;
      case mq::RecvStatus::Woken:
        continue;
      case mq::RecvStatus::Closed:
        log_.error("the event stream ended (the message service refused the client)");
        begin_stop("stopping", 1);
        return;
      case mq::RecvStatus::TimedOut:
        events_ready_->stream().async_wait(asio::posix::stream_descriptor::wait_read,
                                           [this](const boost::system::error_code& ec) {
                                             if (!ec) take_events();
                                           });
        return;
    }
  }
  asio::post(io_, [this] { take_events(); });
}

void BridgeLoop::drained() {
  bridge_.publish_due();
  if (std::exchange(events_paused_, false)) take_events();
}

void BridgeLoop::report() {
  if (const std::uint64_t dropped = mqtt_.take_dropped(); dropped > 0) {
    log_.warning(std::to_string(dropped) + " messages dropped in the last minute: the broker did not take them in time");
  }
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
