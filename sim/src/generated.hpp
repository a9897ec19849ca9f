#pragma once
// Large accounts for the bridge's tests and benchmarks: N devices made from the
// fixture's own, each with its model.

#include <cstdint>
#include <string>
#include <vector>

#include "zelo/json/json.hpp"

namespace zelo::sim {

// The fixture with its devices replaced by `count` copies of them in turn: ids
// "<fixture id>-<n>" (n from 1), names "<fixture name> <n>", the same products, homes
// and rooms and the fixture's status. The ticker follows the copies of its devices.
json::Value generated_account(json::Value fixture, std::uint64_t count);

// `count` property changes, spread over the account's devices in turn, each setting
// the first numeric status value of its device to a new number.
std::vector<std::string> flood_messages(const json::Value& devices, std::uint64_t count, std::uint64_t now_ms);

}  // namespace zelo::sim
