/*
 * Drives libmosquitto clients for the end-to-end tests. An Observer lets mosquitto's own thread
 * run the network, and its callbacks append to seen_ under mutex_ while the test thread polls that
 * list. publish_burst uses a client without a thread, stepping the network itself with
 * mosquitto_loop until all it queued has been written.
 */
#include "mqtt_observer.hpp"

#include <mosquitto.h>

#include <memory>
#include <stdexcept>
#include <thread>
#include <utility>

namespace zelo::mqtt::e2e {

using namespace std::chrono_literals;

Observer::Observer(int port, const std::string& pattern) {
  mosquitto_lib_init();
  // Clean session, with this object as the user data that both callbacks cast back.
  mosq_ = mosquitto_new(nullptr, true, this);
  mosquitto_message_callback_set(mosq_, &Observer::on_message);
  // Runs on the loop thread when the broker acknowledges the subscription, hence the lock.
  mosquitto_subscribe_callback_set(mosq_, [](mosquitto*, void* self, int, int, const int*) {
    auto* o = static_cast<Observer*>(self);
    std::lock_guard lock(o->mutex_);
    o->subscribed_ = true;
  });
  if (mosquitto_connect(mosq_, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS) throw std::runtime_error("observer cannot connect");
  mosquitto_subscribe(mosq_, nullptr, pattern.c_str(), 1);
  mosquitto_loop_start(mosq_);
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (true) {
    {
      std::lock_guard lock(mutex_);
      if (subscribed_) break;
    }
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("observer not subscribed");
    std::this_thread::sleep_for(10ms);
  }
}

Observer::~Observer() {
  // The loop thread is stopped before the client is destroyed, since that thread still uses mosq_.
  mosquitto_disconnect(mosq_);
  mosquitto_loop_stop(mosq_, true);
  mosquitto_destroy(mosq_);
}

// Called on the loop thread for each message. The copy is made before the lock, so the lock covers
// only the push.
void Observer::on_message(mosquitto*, void* self, const mosquitto_message* m) {
  auto* o = static_cast<Observer*>(self);
  Seen s;
  s.topic = m->topic;
  if (m->payloadlen > 0) s.payload.assign(static_cast<const char*>(m->payload), static_cast<std::size_t>(m->payloadlen));
  s.retained = m->retain;
  std::lock_guard lock(o->mutex_);
  o->seen_.push_back(std::move(s));
}

void Observer::publish(const std::string& topic, const std::string& payload, bool retain) {
  mosquitto_publish(mosq_, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 1, retain);
}

// Rescans all of seen_ every 10 ms and returns the oldest match. Nothing is removed, so a second
// call can return the same message.
std::optional<Seen> Observer::wait_for(const std::string& topic, std::chrono::milliseconds timeout,
                                       const std::function<bool(const std::string&)>& match) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    {
      std::lock_guard lock(mutex_);
      for (const Seen& s : seen_) {
        if (s.topic == topic && (!match || match(s.payload))) return s;
      }
    }
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(10ms);
  }
}

std::vector<Seen> Observer::messages() {
  std::lock_guard lock(mutex_);
  return seen_;
}

std::vector<Seen> Observer::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(seen_, {});
}

void Observer::clear() {
  std::lock_guard lock(mutex_);
  seen_.clear();
}

void publish_burst(int port, std::size_t count,
                   const std::function<std::pair<std::string, std::string>(std::size_t)>& message) {
  mosquitto_lib_init();
  // Owned by the unique_ptr so that every throw below still destroys the client.
  std::unique_ptr<mosquitto, void (*)(mosquitto*)> client(mosquitto_new(nullptr, true, nullptr), &mosquitto_destroy);
  if (!client) throw std::runtime_error("no MQTT client for the burst");
  mosquitto* m = client.get();
  bool accepted = false;
  mosquitto_user_data_set(m, &accepted);
  // rc 0 means the broker accepted the connection; a refusal leaves the flag false until the
  // deadline.
  mosquitto_connect_callback_set(m, [](mosquitto*, void* flag, int rc) { *static_cast<bool*>(flag) = rc == 0; });
  if (mosquitto_connect(m, "127.0.0.1", port, 60) != MOSQ_ERR_SUCCESS) throw std::runtime_error("burst cannot connect");
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!accepted) {
    // No loop thread here: each call does one round of network work for up to 100 ms.
    if (std::chrono::steady_clock::now() > deadline || mosquitto_loop(m, 100, 1) != MOSQ_ERR_SUCCESS) {
      throw std::runtime_error("burst not connected");
    }
  }
  // Written out every thousand messages, so that what waits here stays small.
  const auto give_up = std::chrono::steady_clock::now() + 120s;
  // Steps the network until libmosquitto has nothing left to send. At QoS 0 nothing waits for an
  // acknowledgement.
  auto write_out = [m, give_up] {
    while (mosquitto_want_write(m)) {
      if (mosquitto_loop(m, 100, 1) != MOSQ_ERR_SUCCESS) throw std::runtime_error("burst connection lost");
      if (std::chrono::steady_clock::now() > give_up) throw std::runtime_error("burst not taken by the broker");
    }
  };
  for (std::size_t i = 0; i < count; ++i) {
    const auto [topic, payload] = message(i);
    mosquitto_publish(m, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 0, false);
    // True after i = 999, 1999 and so on. With count 2500 that is two flushes here, and the last
    // 500 go out in the final write_out.
    if (i % 1000 == 999) write_out();
  }
  write_out();
  mosquitto_disconnect(m);
  // Runs until the loop reports an error, which it does once the connection is closed, or until
  // give_up.
  while (mosquitto_loop(m, 100, 1) == MOSQ_ERR_SUCCESS && std::chrono::steady_clock::now() < give_up) {
  }
}

}  // namespace zelo::mqtt::e2e
