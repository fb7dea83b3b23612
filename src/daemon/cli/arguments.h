#pragma once

// How the modes read their options from the command line. An option is written
// "--name value" or "--name=value"; only its first occurrence counts.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qd {

// Where an option stands and what its value is.
struct OptionArgument {
  std::size_t index = 0;             // the option's own argument
  std::optional<std::string> value;  // none: the option is the last argument, or "--name=" ends there
  bool valueIsNextArgument = false;  // "--name value": the value is the argument at index + 1
};

// The first argument after the program path (args[0]) that is `flag`, or `flag` and "="
// and the value. Written apart, the value is the next argument whatever it looks like (it
// may itself be a flag); none when the flag is absent.
std::optional<OptionArgument> findOption(std::string_view flag, const std::vector<std::string>& args);

// findOption's value: none when the flag is absent or has no value.
std::optional<std::string> argumentValue(std::string_view flag, const std::vector<std::string>& args);

}  // namespace qd
