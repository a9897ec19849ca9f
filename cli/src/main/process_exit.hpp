#pragma once
// Ending the process once a command is done.

#include "zelo/json/json.hpp"

namespace zelo::cli {

// Keeps a printed result until the process ends, which gives its memory back at
// once: freeing a large tree node by node costs about a fifth of reading it. A
// value kept earlier is released now, so a caller running many commands in one
// process holds at most one.
void keep_until_exit(json::Value&& value);

// Flushes the standard streams and ends the process with `code`, skipping the
// libraries' exit-time clean-up (freeing what the process is about to give back),
// which costs a one-shot command as much as a tenth of its own work. Everything the
// command owned, its connections included, must already be released. Sanitizer
// builds end normally, so their exit-time checks still run.
[[noreturn]] void end_process(int code);

}  // namespace zelo::cli
