#pragma once
// Ending the process once a command is done.

namespace zelo::cli {

// Flushes the standard streams and ends the process with `code`, skipping the
// libraries' exit-time clean-up (freeing what the process is about to give back),
// which costs a one-shot command as much as a tenth of its own work. Everything the
// command owned, its connections included, must already be released. Sanitizer
// builds end normally, so their exit-time checks still run.
[[noreturn]] void end_process(int code);

}  // namespace zelo::cli
