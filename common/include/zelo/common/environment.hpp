#pragma once
// Environment variables, read through a reader that the caller chooses (tests and the
// program's run() give their own), and the test for a value worth using.

#include <functional>
#include <optional>
#include <string>

namespace zelo {

// Reads one environment variable; nullopt when unset.
using EnvironmentReader = std::function<std::optional<std::string>(const char* name)>;

// Reads this process's environment.
EnvironmentReader process_environment();

// What a variable holds: text (keys, service URLs) must also be valid UTF-8; a file
// name or a proxy URL is taken as any bytes.
enum class VariableContent { text, bytes };

// The variable's value when it is set, not empty and, for text, valid UTF-8.
std::optional<std::string> usable_variable(const EnvironmentReader& env, const char* name,
                                           VariableContent content = VariableContent::text);

}  // namespace zelo
