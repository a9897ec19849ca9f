#include "mosquitto_client.hpp"

#include <mosquitto.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <boost/asio/post.hpp>

#include "command.hpp"

namespace zelo::mqtt {
namespace {

namespace asio = boost::asio;

std::once_flag library_init;

// libmosquitto's keep-alive needs its misc step about once a second.
constexpr std::chrono::milliseconds kTickInterval{1000};
constexpr std::chrono::seconds kLongestRetryDelay{30};
// No command is larger: a longer payload is cut to this before it is copied, and the
// bridge refuses it whole.
constexpr std::size_t kLongestMessageCopy = kMaxCommandBytes + 1;

MosquittoClient& self(void* obj) { return *static_cast<MosquittoClient*>(obj); }

// Whether `fd` is ready for `events` now. asio watches descriptors edge-triggered, and
// libmosquitto may leave data unread (or a writable socket unused), so a wait is armed
// only when the socket is not ready already.
bool ready_now(int fd, short events) {
  pollfd p{fd, events, 0};
  return ::poll(&p, 1, 0) > 0 && p.revents != 0;
}

}  // namespace

MosquittoClient::MosquittoClient(asio::io_context& io) : io_(io), tick_(io), retry_(io) {
  std::call_once(library_init, [] { mosquitto_lib_init(); });
}

MosquittoClient::~MosquittoClient() {
  socket_.reset();
  bool detached = false;
  if (connector_.joinable()) {
    {
      std::lock_guard lock(connector_mutex_);
      connector_quit_ = true;
    }
    connector_wake_.notify_all();
    // An attempt under way may wait on the network for minutes: it is left to the end
    // of the process, with the handle it uses.
    if (connecting_) {
      connector_.detach();
      detached = true;
    } else {
      connector_.join();
    }
  }
  if (mosq_ != nullptr && !detached) mosquitto_destroy(mosq_);
}

std::optional<std::string> MosquittoClient::start(const MqttSettings& s, MqttHandlers handlers) {
  handlers_ = std::move(handlers);
  host_ = s.host;
  port_ = s.port;
  keepalive_ = s.keepalive_seconds;
  mosq_ = mosquitto_new(s.client_id.c_str(), true, this);
  if (mosq_ == nullptr) return "cannot create the MQTT client";
  mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION,
                       s.protocol == ProtocolVersion::V5 ? MQTT_PROTOCOL_V5 : MQTT_PROTOCOL_V311);
  if (s.username) {
    if (mosquitto_username_pw_set(mosq_, s.username->c_str(), s.password ? s.password->c_str() : nullptr) !=
        MOSQ_ERR_SUCCESS) {
      return "cannot set the MQTT user name";
    }
  }
  if (s.tls) {
    // The roots are always named as a file or directory: with MOSQ_OPT_TLS_USE_OS_CERTS
    // alone, libmosquitto 2.0 refuses every connection after the first ("invalid
    // function arguments"), reconnects included.
    const std::optional<std::string>& file = s.ca_file;
    const std::optional<std::string>& dir = s.ca_directory;
    if (!file && !dir) return "no CA certificates of the system's found; name some with --ca-file";
    const int rc = mosquitto_tls_set(mosq_, file ? file->c_str() : nullptr, dir ? dir->c_str() : nullptr, nullptr,
                                     nullptr, nullptr);
    if (rc != MOSQ_ERR_SUCCESS) return std::string("cannot set up TLS: ") + mosquitto_strerror(rc);
  }
  // Acknowledgements are awaited for this many QoS 1 messages at once.
  mosquitto_int_option(mosq_, MOSQ_OPT_SEND_MAXIMUM, static_cast<int>(kMaxPending));
  if (int rc = mosquitto_will_set(mosq_, s.will.topic.c_str(), static_cast<int>(s.will.payload.size()),
                                  s.will.payload.data(), s.will.qos, s.will.retain);
      rc != MOSQ_ERR_SUCCESS) {
    return std::string("cannot set the will: ") + mosquitto_strerror(rc);
  }
  // Called on the connector thread during an attempt, on the loop otherwise.
  mosquitto_log_callback_set(mosq_, [](mosquitto*, void* obj, int level, const char* text) {
    if (level != MOSQ_LOG_ERR || text == nullptr) return;
    MosquittoClient& c = self(obj);
    std::lock_guard lock(c.connector_mutex_);
    c.last_error_ = text;
  });
  // The callbacks below run on the loop, inside the library's read, write and misc steps.
  mosquitto_publish_callback_set(mosq_, [](mosquitto*, void* obj, int) {
    MosquittoClient& c = self(obj);
    if (c.pending_ > 0) --c.pending_;
  });
  mosquitto_connect_callback_set(mosq_, [](mosquitto*, void* obj, int rc) {
    MosquittoClient& c = self(obj);
    if (rc != 0) {
      c.connection_ended(std::string("refused: ") + mosquitto_connack_string(rc));
      return;
    }
    c.connected_ = true;
    c.ever_connected_ = true;
    if (c.handlers_.connected) c.handlers_.connected();
  });
  mosquitto_disconnect_callback_set(mosq_, [](mosquitto*, void* obj, int rc) {
    MosquittoClient& c = self(obj);
    c.connection_ended(rc == 0 ? "closed" : c.failure(rc));
  });
  mosquitto_message_callback_set(mosq_, [](mosquitto*, void* obj, const mosquitto_message* m) {
    MosquittoClient& c = self(obj);
    if (!c.handlers_.message || m->topic == nullptr) return;
    MqttMessage message;
    message.topic = m->topic;
    if (m->payloadlen > 0) {
      const auto length = std::min(static_cast<std::size_t>(m->payloadlen), kLongestMessageCopy);
      message.payload.assign(static_cast<const char*>(m->payload), length);
    }
    message.retained = m->retain;
    c.handlers_.message(std::move(message));
  });
  connector_ = std::thread([this] { run_connector(); });
  tick_.expires_after(kTickInterval);
  tick_.async_wait([this](const boost::system::error_code& ec) {
    if (!ec) on_tick();
  });
  begin_attempt();
  return std::nullopt;
}

// ---- connecting ----

void MosquittoClient::run_connector() {
  try {
    connect_when_asked();
  } catch (const std::exception& e) {
    // Only an allocation can fail here; the loop would wait for this attempt for good.
    std::fprintf(stderr, "zelo-mqtt: the broker connection's thread failed: %s\n", e.what());
    std::fflush(stderr);
    std::_Exit(1);
  }
}

void MosquittoClient::connect_when_asked() {
  std::unique_lock lock(connector_mutex_);
  for (;;) {
    connector_wake_.wait(lock, [this] { return attempt_asked_ || connector_quit_; });
    if (connector_quit_) return;
    attempt_asked_ = false;
    last_error_.clear();
    lock.unlock();
    // A blocking connect: over TLS, an asynchronous one to a closed port reports nothing
    // and hangs until the keep-alive runs out.
    const int rc = mosquitto_connect(mosq_, host_.c_str(), port_, keepalive_);
    std::string error = rc == MOSQ_ERR_SUCCESS ? std::string() : failure(rc);
    asio::post(io_, [this, rc, error = std::move(error)]() mutable { attempt_done(rc, std::move(error)); });
    lock.lock();
  }
}

void MosquittoClient::begin_attempt() {
  connecting_ = true;
  {
    std::lock_guard lock(connector_mutex_);
    attempt_asked_ = true;
  }
  connector_wake_.notify_one();
}

void MosquittoClient::attempt_done(int rc, std::string error) {
  connecting_ = false;
  if (stopping_) {
    finish_stop();
    return;
  }
  if (rc != MOSQ_ERR_SUCCESS) {
    if (handlers_.disconnected) handlers_.disconnected(error);
    retry_later();
    return;
  }
  ended_reported_ = false;
  watch_socket();
  after_io();
}

void MosquittoClient::retry_later() {
  if (ever_connected_) delay_ = std::chrono::seconds(1);
  ever_connected_ = false;
  retry_.expires_after(delay_);
  delay_ = std::min(delay_ * 2, kLongestRetryDelay);
  retry_.async_wait([this](const boost::system::error_code& ec) {
    if (!ec && !stopping_) begin_attempt();
  });
}

// ---- the connection's socket ----

void MosquittoClient::watch_socket() {
  const int fd = mosquitto_socket(mosq_);
  if (fd < 0) {
    connection_ended("connection lost");
    return;
  }
  try {
    socket_.emplace(io_, fd);
  } catch (const std::system_error& e) {
    connection_ended(e.what());
    return;
  }
  ++generation_;
  reading_ = false;
  writing_ = false;
  arm_read();
}

void MosquittoClient::arm_read() { arm(false); }

void MosquittoClient::arm_write() { arm(true); }

void MosquittoClient::arm(bool write) {
  bool& armed = write ? writing_ : reading_;
  if (!socket_ || armed) return;
  armed = true;
  // Runs once the socket is ready, or its wait was cancelled; a handler of an earlier
  // connection's socket does nothing.
  auto ready = [this, generation = generation_, write](bool go) {
    if (generation != generation_) return;
    (write ? writing_ : reading_) = false;
    if (!go) return;
    if (write) {
      on_writable();
    } else {
      on_readable();
    }
  };
  if (ready_now(socket_->native_handle(), write ? POLLOUT : POLLIN)) {
    asio::post(io_, [ready] { ready(true); });
    return;
  }
  socket_->stream().async_wait(
      write ? asio::posix::stream_descriptor::wait_write : asio::posix::stream_descriptor::wait_read,
      [ready](const boost::system::error_code& ec) { ready(!ec); });
}

void MosquittoClient::on_readable() {
  const int rc = mosquitto_loop_read(mosq_, 1);
  if (rc != MOSQ_ERR_SUCCESS && socket_) connection_ended(failure(rc));
  after_io();
  arm_read();
}

void MosquittoClient::on_writable() {
  const int rc = mosquitto_loop_write(mosq_, 1);
  if (rc != MOSQ_ERR_SUCCESS && socket_) connection_ended(failure(rc));
  after_io();
}

void MosquittoClient::on_tick() {
  if (stopped_) return;
  if (socket_) {
    mosquitto_loop_misc(mosq_);
    after_io();
  }
  tick_.expires_after(kTickInterval);
  tick_.async_wait([this](const boost::system::error_code& ec) {
    if (!ec) on_tick();
  });
}

void MosquittoClient::after_io() {
  // The library closed its socket without a callback (a keep-alive that ran out, say).
  if (socket_ && mosquitto_socket(mosq_) < 0) connection_ended("connection lost");
  feed();
  if (socket_ && mosquitto_want_write(mosq_)) arm_write();
  update_busy();
}

void MosquittoClient::feed() {
  // While stopping, the window no longer holds back: what is left is the offline state.
  while (connected_ && (pending_ < kMaxPending || stopping_)) {
    std::optional<OutgoingMessage> m = outbox_.pop();
    if (!m) break;
    ++pending_;  // before the call: a QoS 0 message written at once is counted off inside it
    if (mosquitto_publish(mosq_, nullptr, m->topic.c_str(), static_cast<int>(m->payload.size()), m->payload.data(),
                          m->qos, m->retain) != MOSQ_ERR_SUCCESS) {
      --pending_;
    }
  }
}

void MosquittoClient::update_busy() {
  const bool now = busy();
  if (was_busy_ && !now && handlers_.drained) asio::post(io_, handlers_.drained);
  was_busy_ = now;
}

void MosquittoClient::connection_ended(const std::string& reason) {
  if (ended_reported_) return;
  ended_reported_ = true;
  connected_ = false;
  pending_ = 0;
  outbox_.clear();  // the next connection republishes from the bridge's cache
  socket_.reset();
  ++generation_;
  reading_ = false;
  writing_ = false;
  if (stopping_) {
    finish_stop();
    return;
  }
  if (handlers_.disconnected) handlers_.disconnected(reason);
  update_busy();
  retry_later();
}

std::string MosquittoClient::failure(int rc) const {
  std::string text = rc == MOSQ_ERR_ERRNO ? std::strerror(errno) : mosquitto_strerror(rc);
  std::lock_guard lock(connector_mutex_);
  if (rc == MOSQ_ERR_TLS && !last_error_.empty()) text += " (" + last_error_ + ")";
  return text;
}

// ---- publishing ----

bool MosquittoClient::publish(std::string topic, std::string payload, int qos, bool retain, Delivery delivery) {
  // Nothing is kept for a later connection: the bridge republishes on connecting.
  if (!connected_ || stopped_) return false;
  if (!outbox_.push({std::move(topic), std::move(payload), qos, retain}, delivery)) return false;
  feed();
  if (socket_ && mosquitto_want_write(mosq_)) arm_write();
  was_busy_ = was_busy_ || busy();
  return true;
}

bool MosquittoClient::subscribe(const std::string& pattern, int qos) {
  if (!connected_ || stopped_) return false;
  const bool ok = mosquitto_subscribe(mosq_, nullptr, pattern.c_str(), qos) == MOSQ_ERR_SUCCESS;
  if (socket_ && mosquitto_want_write(mosq_)) arm_write();
  return ok;
}

bool MosquittoClient::unsubscribe(const std::string& pattern) {
  if (!connected_ || stopped_) return false;
  const bool ok = mosquitto_unsubscribe(mosq_, nullptr, pattern.c_str()) == MOSQ_ERR_SUCCESS;
  if (socket_ && mosquitto_want_write(mosq_)) arm_write();
  return ok;
}

void MosquittoClient::discard_pending() {
  outbox_.clear();
  update_busy();
}

// ---- stopping ----

void MosquittoClient::stop() {
  if (stopping_) return;
  stopping_ = true;
  retry_.cancel();
  // Without a connection there is nothing to close; an attempt under way is left to end
  // with the process.
  if (!connected_ || !socket_) {
    finish_stop();
    return;
  }
  feed();
  // Queued after what was handed over; written, it ends the connection (disconnect callback).
  mosquitto_disconnect(mosq_);
  after_io();
  retry_.expires_after(kCloseTimeout);
  retry_.async_wait([this](const boost::system::error_code& ec) {
    if (!ec) finish_stop();
  });
}

void MosquittoClient::finish_stop() {
  if (stopped_) return;
  stopped_ = true;
  connected_ = false;
  socket_.reset();
  ++generation_;
  tick_.cancel();
  retry_.cancel();
  if (handlers_.stopped) asio::post(io_, handlers_.stopped);
}

}  // namespace zelo::mqtt
