#include "mosquitto_client.hpp"

#include <mosquitto.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>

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
    int rc = MOSQ_ERR_SUCCESS;
    if (s.ca_file) {
      rc = mosquitto_tls_set(mosq_, s.ca_file->c_str(), nullptr, nullptr, nullptr, nullptr);
    } else {
      rc = mosquitto_int_option(mosq_, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
    }
    if (rc != MOSQ_ERR_SUCCESS) return std::string("cannot set up TLS: ") + mosquitto_strerror(rc);
  }
  if (int rc = mosquitto_will_set(mosq_, s.will.topic.c_str(), static_cast<int>(s.will.payload.size()),
                                  s.will.payload.data(), s.will.qos, s.will.retain);
      rc != MOSQ_ERR_SUCCESS) {
    return std::string("cannot set the will: ") + mosquitto_strerror(rc);
  }
  mosquitto_reconnect_delay_set(mosq_, 1, 30, true);
  mosquitto_connect_callback_set(mosq_, [](mosquitto*, void* obj, int rc) {
    MosquittoClient& c = self(obj);
    if (rc == 0) {
      if (c.handlers_.connected) c.handlers_.connected();
    } else if (c.handlers_.disconnected) {
      c.handlers_.disconnected(std::string("refused: ") + mosquitto_connack_string(rc));
    }
  });
  mosquitto_disconnect_callback_set(mosq_, [](mosquitto*, void* obj, int rc) {
    MosquittoClient& c = self(obj);
    if (c.handlers_.disconnected) c.handlers_.disconnected(rc == 0 ? "closed" : mosquitto_strerror(rc));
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
  connector_ = std::thread([this, host = s.host, port = s.port, keepalive = s.keepalive_seconds] {
    connect_first(host, port, keepalive);
  });
  return std::nullopt;
}

void MosquittoClient::connect_first(std::string host, int port, int keepalive) {
  std::chrono::seconds delay{1};
  while (true) {
    const int rc = mosquitto_connect_async(mosq_, host.c_str(), port, keepalive);
    std::unique_lock lock(mutex_);
    if (stopping_) return;
    if (rc == MOSQ_ERR_SUCCESS) {
      loop_started_ = mosquitto_loop_start(mosq_) == MOSQ_ERR_SUCCESS;
      if (!loop_started_ && handlers_.disconnected) handlers_.disconnected("cannot start the MQTT thread");
      return;
    }
    lock.unlock();
    if (handlers_.disconnected) handlers_.disconnected(rc == MOSQ_ERR_ERRNO ? std::strerror(errno) : mosquitto_strerror(rc));
    lock.lock();
    if (wake_.wait_for(lock, delay, [this] { return stopping_; })) return;
    delay = std::min(delay * 2, std::chrono::seconds(30));
  }
}

bool MosquittoClient::publish(const std::string& topic, const std::string& payload, int qos, bool retain) {
  return mosquitto_publish(mosq_, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), qos,
                           retain) == MOSQ_ERR_SUCCESS;
}

bool MosquittoClient::subscribe(const std::string& pattern, int qos) {
  return mosquitto_subscribe(mosq_, nullptr, pattern.c_str(), qos) == MOSQ_ERR_SUCCESS;
}

void MosquittoClient::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (connector_.joinable()) connector_.join();
  if (loop_started_) {
    mosquitto_disconnect(mosq_);
    mosquitto_loop_stop(mosq_, false);
    loop_started_ = false;
  }
}

}  // namespace zelo::mqtt
