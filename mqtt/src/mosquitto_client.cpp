#include "mosquitto_client.hpp"

#include <mosquitto.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <utility>

namespace zelo::mqtt {
namespace {

std::once_flag library_init;

// The longest the network thread sleeps: libmosquitto's keep-alive needs its loop about
// once a second.
constexpr std::chrono::milliseconds kLoopInterval{1000};
// The longest a clean disconnect may take to write what is queued before it.
constexpr std::chrono::seconds kCloseTimeout{5};
// A publisher held by a full window goes on once this few messages are pending.
constexpr std::size_t kResumePending = MosquittoClient::kMaxPending / 2;

MosquittoClient& self(void* obj) { return *static_cast<MosquittoClient*>(obj); }

}  // namespace

MosquittoClient::MosquittoClient() {
  std::call_once(library_init, [] { mosquitto_lib_init(); });
}

MosquittoClient::~MosquittoClient() {
  stop();
  if (mosq_ != nullptr) mosquitto_destroy(mosq_);
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

std::optional<std::string> MosquittoClient::start(const MqttSettings& s, MqttHandlers handlers) {
  handlers_ = std::move(handlers);
  wake_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake_fd_ < 0) return std::string("cannot create the MQTT client's wake-up: ") + std::strerror(errno);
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
  mosquitto_log_callback_set(mosq_, [](mosquitto*, void* obj, int level, const char* text) {
    if (level != MOSQ_LOG_ERR || text == nullptr) return;
    MosquittoClient& c = self(obj);
    std::lock_guard lock(c.mutex_);
    c.last_error_ = text;
  });
  mosquitto_publish_callback_set(mosq_, [](mosquitto*, void* obj, int) {
    MosquittoClient& c = self(obj);
    bool wake = false;
    {
      std::lock_guard lock(c.mutex_);
      if (c.pending_ > 0) --c.pending_;
      wake = c.publisher_waiting_ && c.pending_ <= kResumePending;
    }
    if (wake) c.wake_.notify_all();
  });
  mosquitto_connect_callback_set(mosq_, [](mosquitto*, void* obj, int rc) {
    MosquittoClient& c = self(obj);
    {
      std::lock_guard lock(c.mutex_);
      c.connected_ = rc == 0;
      c.ever_connected_ = c.ever_connected_ || rc == 0;
    }
    if (rc == 0) {
      if (c.handlers_.connected) c.handlers_.connected();
    } else if (c.handlers_.disconnected) {
      c.handlers_.disconnected(std::string("refused: ") + mosquitto_connack_string(rc));
    }
  });
  mosquitto_disconnect_callback_set(mosq_, [](mosquitto*, void* obj, int rc) {
    MosquittoClient& c = self(obj);
    {
      // What was waiting is resent after the reconnect or dropped; either way, not counted.
      std::lock_guard lock(c.mutex_);
      c.connected_ = false;
      c.pending_ = 0;
      c.down_reported_ = true;
    }
    c.wake_.notify_all();
    if (c.handlers_.disconnected) c.handlers_.disconnected(rc == 0 ? "closed" : c.failure(rc));
  });
  mosquitto_message_callback_set(mosq_, [](mosquitto*, void* obj, const mosquitto_message* m) {
    MosquittoClient& c = self(obj);
    if (!c.handlers_.message || m->topic == nullptr) return;
    MqttMessage message;
    message.topic = m->topic;
    if (m->payloadlen > 0) message.payload.assign(static_cast<const char*>(m->payload), static_cast<std::size_t>(m->payloadlen));
    message.retained = m->retain;
    c.handlers_.message(std::move(message));
  });
  network_ = std::thread([this, host = s.host, port = s.port, keepalive = s.keepalive_seconds] {
    run_network(host, port, keepalive);
  });
  return std::nullopt;
}

std::string MosquittoClient::failure(int rc) {
  std::string text = rc == MOSQ_ERR_ERRNO ? std::strerror(errno) : mosquitto_strerror(rc);
  std::lock_guard lock(mutex_);
  if (rc == MOSQ_ERR_TLS && !last_error_.empty()) text += " (" + last_error_ + ")";
  return text;
}

void MosquittoClient::run_network(std::string host, int port, int keepalive) {
  std::chrono::seconds delay{1};
  while (true) {
    {
      std::lock_guard lock(mutex_);
      last_error_.clear();
      down_reported_ = false;
    }
    // A blocking connect: over TLS, an asynchronous one to a closed port reports nothing
    // and hangs until the keep-alive runs out.
    int rc = mosquitto_connect(mosq_, host.c_str(), port, keepalive);
    if (rc == MOSQ_ERR_SUCCESS) {
      {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
      }
      rc = serve();
    }
    std::unique_lock lock(mutex_);
    if (stopping_) return;
    if (ever_connected_) delay = std::chrono::seconds(1);
    ever_connected_ = false;
    connected_ = false;
    pending_ = 0;
    queue_.clear();  // what the connection did not take is dropped, as libmosquitto drops its own
    const bool reported = std::exchange(down_reported_, false);
    lock.unlock();
    wake_.notify_all();
    if (!reported && handlers_.disconnected) handlers_.disconnected(rc == MOSQ_ERR_SUCCESS ? "closed" : failure(rc));
    lock.lock();
    if (wake_.wait_for(lock, delay, [this] { return stopping_; })) return;
    delay = std::min(delay * 2, std::chrono::seconds(30));
  }
}

int MosquittoClient::serve() {
  using Clock = std::chrono::steady_clock;
  std::vector<Outgoing> batch;
  std::optional<Clock::time_point> closing_by;  // set once the disconnect is queued
  Clock::time_point last_loop = Clock::now();
  while (true) {
    bool stopping = false;
    {
      std::lock_guard lock(mutex_);
      batch.swap(queue_);
      stopping = stopping_;
    }
    // Written here at once, one packet after another, with no wake-up between them.
    std::size_t refused = 0;
    for (Outgoing& m : batch) {
      if (m.subscription) {
        mosquitto_subscribe(mosq_, nullptr, m.topic.c_str(), m.qos);
      } else if (mosquitto_publish(mosq_, nullptr, m.topic.c_str(), static_cast<int>(m.payload.size()),
                                   m.payload.data(), m.qos, m.retain) != MOSQ_ERR_SUCCESS) {
        ++refused;
      }
    }
    batch.clear();
    if (refused > 0) {
      std::lock_guard lock(mutex_);
      pending_ -= std::min(pending_, refused);
    }
    if (stopping && !closing_by) {
      // Queued after what is still unsent.
      mosquitto_disconnect(mosq_);
      closing_by = Clock::now() + kCloseTimeout;
    }
    const int sock = mosquitto_socket(mosq_);
    if (sock < 0) return closing_by ? MOSQ_ERR_SUCCESS : MOSQ_ERR_NO_CONN;
    if (closing_by && Clock::now() > *closing_by) return MOSQ_ERR_SUCCESS;

    pollfd fds[2] = {{sock, static_cast<short>(POLLIN | (mosquitto_want_write(mosq_) ? POLLOUT : 0)), 0},
                     {wake_fd_, POLLIN, 0}};
    int timeout = static_cast<int>(kLoopInterval.count());
    {
      std::lock_guard lock(mutex_);
      if (!queue_.empty() || stopping_ != stopping) {  // more to hand over, or stopped meanwhile
        timeout = 0;
      } else {
        network_asleep_ = true;
      }
    }
    const int ready = ::poll(fds, 2, timeout);
    {
      std::lock_guard lock(mutex_);
      network_asleep_ = false;
    }
    if (ready > 0 && (fds[1].revents & POLLIN) != 0) {
      std::uint64_t count = 0;
      [[maybe_unused]] const ssize_t n = ::read(wake_fd_, &count, sizeof count);
    }
    // libmosquitto's own loop reads, writes what waits and keeps the connection alive;
    // it is run when the socket is ready, and otherwise once a second.
    const bool socket_ready = ready > 0 && fds[0].revents != 0;
    if (socket_ready || Clock::now() - last_loop >= kLoopInterval) {
      last_loop = Clock::now();
      const int rc = mosquitto_loop(mosq_, 0, 1);
      if (rc != MOSQ_ERR_SUCCESS) return closing_by ? MOSQ_ERR_SUCCESS : rc;
    }
  }
}

void MosquittoClient::wake_network() const {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(wake_fd_, &one, sizeof one);
}

bool MosquittoClient::enqueue(Outgoing message, bool counted) {
  bool wake = false;
  {
    std::unique_lock lock(mutex_);
    if (counted && pending_ >= kMaxPending) {
      // Woken once half the window is free, not for every message sent.
      publisher_waiting_ = true;
      wake_.wait(lock, [this] { return pending_ <= kResumePending || !connected_ || stopping_; });
      publisher_waiting_ = false;
    }
    // Nothing is kept for a later connection: the bridge republishes on connecting.
    if (!connected_ || stopping_) return false;
    if (counted) ++pending_;
    queue_.push_back(std::move(message));
    wake = std::exchange(network_asleep_, false);
  }
  if (wake) wake_network();
  return true;
}

bool MosquittoClient::publish(const std::string& topic, const std::string& payload, int qos, bool retain) {
  return enqueue(Outgoing{topic, payload, qos, retain, false}, true);
}

bool MosquittoClient::subscribe(const std::string& pattern, int qos) {
  return enqueue(Outgoing{pattern, {}, qos, false, true}, false);
}

void MosquittoClient::stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
  }
  wake_.notify_all();
  // The network thread sends what is queued, then disconnects cleanly.
  if (wake_fd_ >= 0) wake_network();
  if (network_.joinable()) network_.join();
}

}  // namespace zelo::mqtt
