#include "mosquitto_client.hpp"

#include <mosquitto.h>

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
  if (mosq_ == nullptr) return;
  if (started_) {
    mosquitto_disconnect(mosq_);
    mosquitto_loop_stop(mosq_, true);
  }
  mosquitto_destroy(mosq_);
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
  // A refused first attempt is no error: the network thread keeps trying with back-off.
  const int rc = mosquitto_connect_async(mosq_, s.host.c_str(), s.port, s.keepalive_seconds);
  if (rc == MOSQ_ERR_INVAL) return "invalid broker address";
  if (rc != MOSQ_ERR_SUCCESS && handlers_.disconnected) handlers_.disconnected(mosquitto_strerror(rc));
  if (int lrc = mosquitto_loop_start(mosq_); lrc != MOSQ_ERR_SUCCESS) {
    return std::string("cannot start the MQTT thread: ") + mosquitto_strerror(lrc);
  }
  started_ = true;
  return std::nullopt;
}

bool MosquittoClient::publish(const std::string& topic, const std::string& payload, int qos, bool retain) {
  return mosquitto_publish(mosq_, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), qos,
                           retain) == MOSQ_ERR_SUCCESS;
}

bool MosquittoClient::subscribe(const std::string& pattern, int qos) {
  return mosquitto_subscribe(mosq_, nullptr, pattern.c_str(), qos) == MOSQ_ERR_SUCCESS;
}

void MosquittoClient::stop() {
  if (!started_) return;
  mosquitto_disconnect(mosq_);
  mosquitto_loop_stop(mosq_, false);
  started_ = false;
}

}  // namespace zelo::mqtt
