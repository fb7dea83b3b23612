/*
 * Finds the first occurrence of an option after args[0], written apart or joined by "=", with its
 * position and value; argumentValue keeps only the value.
 */
#include "daemon/cli/arguments.h"

#include <utility>

namespace qd {

std::optional<OptionArgument> findOption(std::string_view flag, const std::vector<std::string>& args) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string_view argument = args[i];
    if (argument == flag) {
      if (i + 1 == args.size()) return OptionArgument{i, std::nullopt, false};
      return OptionArgument{i, args[i + 1], true};
    }
    // The '=' must follow the flag directly, so "--profiles" never matches "--profile".
    if (argument.size() > flag.size() && argument.starts_with(flag) && argument[flag.size()] == '=') {
      const std::string_view value = argument.substr(flag.size() + 1);
      // "--name=" says nothing more than "--name" alone.
      if (value.empty()) return OptionArgument{i, std::nullopt, false};
      return OptionArgument{i, std::string(value), false};
    }
  }
  return std::nullopt;
}

std::optional<std::string> argumentValue(std::string_view flag, const std::vector<std::string>& args) {
  auto found = findOption(flag, args);
  if (!found) return std::nullopt;
  return std::move(found->value);
}

}  // namespace qd
