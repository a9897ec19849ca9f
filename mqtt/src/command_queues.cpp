/*
 * Tracks commands per device so only one is under way at a time. submit either marks a device busy
 * or appends the command to its queue, and done hands back the next queued command or forgets the
 * device. expire and next_expiry let the caller drop commands that waited too long. waiting_
 * counts the queued commands of all devices and changes with each push and pop.
 */
#include "command_queues.hpp"

#include <utility>

namespace zelo::mqtt {

CommandQueues::Admission CommandQueues::submit(CommandRequest& request, Clock::time_point now) {
  Device& device = devices_[request.device_id];
  // The entry that operator[] creates is the busy marker, and done() erases it once the queue is
  // empty.
  if (!device.busy) {
    device.busy = true;
    return Admission::SendNow;
  }
  if (device.queue.size() >= kMaxQueued) return Admission::Full;
  device.queue.push_back({std::move(request), now});
  ++waiting_;
  return Admission::Queued;
}

std::optional<CommandRequest> CommandQueues::done(const std::string& device_id) {
  auto it = devices_.find(device_id);
  if (it == devices_.end()) return std::nullopt;
  std::deque<Waiting>& queue = it->second.queue;
  if (queue.empty()) {
    devices_.erase(it);
    return std::nullopt;
  }
  // The returned command is now under way, so the device stays busy.
  CommandRequest next = std::move(queue.front().request);
  queue.pop_front();
  --waiting_;
  return next;
}

std::vector<CommandRequest> CommandQueues::expire(Clock::time_point now) {
  std::vector<CommandRequest> expired;
  for (auto& [id, device] : devices_) {
    // Each queue is in arrival order: the expired ones are at its front.
    while (!device.queue.empty() && now - device.queue.front().arrived >= kExpiry) {
      expired.push_back(std::move(device.queue.front().request));
      device.queue.pop_front();
      --waiting_;
    }
  }
  return expired;
}

std::optional<CommandQueues::Clock::time_point> CommandQueues::next_expiry() const {
  std::optional<Clock::time_point> first;
  for (const auto& [id, device] : devices_) {
    if (device.queue.empty()) continue;
    // For example, a command queued at 10 s expires at 40 s, so that is the earliest time the
    // caller needs to call expire().
    const Clock::time_point at = device.queue.front().arrived + kExpiry;
    if (!first || at < *first) first = at;
  }
  return first;
}

}  // namespace zelo::mqtt
