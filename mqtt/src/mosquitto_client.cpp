#include "mosquitto_client.hpp"

#include <mosquitto.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>

namespace zelo::mqtt {
namespace {

std::once_flag library_init;

MosquittoClient& self(void* obj) { return *static_cast<MosquittoClient*>(obj); }

}  // namespace

MosquittoClient::MosquittoClient() {
  std::call_once(library_init, [] { mosquitto_lib_init(); });
}

MosquittoClient::~MosquittoClient() {
  stop();
  if (mosq_ != nullptr) mosquitto_destroy(mosq_);
}

std::optional<std::string> MosquittoClient::start(const MqttSettings& s, MqttHandlers handlers) {
  handlers_ = std::move(handlers);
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
  mosquitto_reconnect_delay_set(mosq_, 1, 30, true);
  mosquitto_log_callback_set(mosq_, [](mosquitto*, void* obj, int level, const char* text) {
    if (level != MOSQ_LOG_ERR || text == nullptr) return;
    MosquittoClient& c = self(obj);
    std::lock_guard lock(c.mutex_);
    c.last_error_ = text;
  });
  mosquitto_publish_callback_set(mosq_, [](mosquitto*, void* obj, int) {
    MosquittoClient& c = self(obj);
    {
      std::lock_guard lock(c.mutex_);
      if (c.pending_ > 0) --c.pending_;
    }
    c.wake_.notify_all();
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
  mosquitto_threaded_set(mosq_, true);  // publish and subscribe come from other threads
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
    }
    // A blocking connect: over TLS, an asynchronous one to a closed port reports nothing
    // and hangs until the keep-alive runs out.
    int rc = mosquitto_connect(mosq_, host.c_str(), port, keepalive);
    if (rc == MOSQ_ERR_SUCCESS) {
      {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
      }
      // Reconnects by itself after network errors; returns on a clean disconnect and on
      // the errors it gives up on (a TLS failure among them), which are retried here.
      rc = mosquitto_loop_forever(mosq_, -1, 1);
    }
    std::unique_lock lock(mutex_);
    if (stopping_) return;
    if (ever_connected_) delay = std::chrono::seconds(1);
    ever_connected_ = false;
    connected_ = false;
    pending_ = 0;
    lock.unlock();
    wake_.notify_all();
    const std::string reason = rc == MOSQ_ERR_SUCCESS ? "closed" : failure(rc);
    if (handlers_.disconnected) handlers_.disconnected(reason);
    lock.lock();
    if (wake_.wait_for(lock, delay, [this] { return stopping_; })) return;
    delay = std::min(delay * 2, std::chrono::seconds(30));
  }
}

bool MosquittoClient::publish(const std::string& topic, const std::string& payload, int qos, bool retain) {
  {
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [this] { return pending_ < kMaxPending || !connected_ || stopping_; });
    ++pending_;
  }
  const int rc = mosquitto_publish(mosq_, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(),
                                   qos, retain);
  if (rc != MOSQ_ERR_SUCCESS) {
    std::lock_guard lock(mutex_);
    if (pending_ > 0) --pending_;
  }
  return rc == MOSQ_ERR_SUCCESS;
}

bool MosquittoClient::subscribe(const std::string& pattern, int qos) {
  return mosquitto_subscribe(mosq_, nullptr, pattern.c_str(), qos) == MOSQ_ERR_SUCCESS;
}

void MosquittoClient::stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
  }
  wake_.notify_all();
  // Sent after what is queued; the network loop then ends (within a second when idle).
  if (mosq_ != nullptr) mosquitto_disconnect(mosq_);
  if (network_.joinable()) network_.join();
}

}  // namespace zelo::mqtt
