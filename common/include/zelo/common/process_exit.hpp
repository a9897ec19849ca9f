#pragma once
// Ending a program once its work is done.

namespace zelo {

// Flushes the standard streams and ends the process with `code`, skipping the
// libraries' exit-time clean-up (freeing what the process is about to give back),
// which costs a one-shot command as much as a tenth of its own work. Everything the
// caller owned, its connections included, must already be released. Sanitizer
// builds end normally, so their exit-time checks still run.
[[noreturn]] void end_process(int code);

}  // namespace zelo
