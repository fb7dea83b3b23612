#include "daemon/cli/argument_warnings.h"

#include <algorithm>
#include <string_view>

#include "daemon/cli/arguments.h"

namespace qd {
namespace {

// The options each mode reads besides its flag.
std::vector<std::string_view> optionsReadBy(ExecutionMode mode) {
  switch (mode) {
    case ExecutionMode::client:
      return {"--tier", "--profile"};
    case ExecutionMode::notify:
      return {"--tier", "--agents", "--data"};
    default:
      return {"--tier"};
  }
}

// "--profile" of "--profile=".
std::string_view optionName(std::string_view argument) { return argument.substr(0, argument.find('=')); }

std::string unreadWarning(ExecutionMode mode, const std::vector<std::string>& args, const std::string& argument) {
  // The mode as the user named it: the first of its flags on the command line.
  for (std::string_view flag : modeFlags(mode)) {
    if (std::find(args.begin() + 1, args.end(), flag) == args.end()) continue;
    return "Warning: " + std::string(flag) + " does not read the argument \"" + argument + "\"; it is ignored\n";
  }
  return "Warning: without a mode, the argument \"" + argument + "\" is ignored\n";
}

}  // namespace

std::string unreadArgumentWarnings(ExecutionMode mode, const std::vector<std::string>& args) {
  std::vector<bool> read(args.size(), false);
  std::vector<bool> withoutValue(args.size(), false);
  const std::vector<std::string_view> flags = modeFlags(mode);
  for (std::size_t i = 1; i < args.size(); ++i) {
    read[i] = std::find(flags.begin(), flags.end(), args[i]) != flags.end();
  }
  for (std::string_view option : optionsReadBy(mode)) {
    const auto found = findOption(option, args);
    if (!found) continue;
    read[found->index] = true;
    if (found->valueIsNextArgument) read[found->index + 1] = true;
    // Even when it is also another option's value (`--profile --tier`): the tier lookup
    // found it without one.
    if (!found->value) withoutValue[found->index] = true;
  }

  std::string warnings;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (withoutValue[i]) {
      warnings += "Warning: " + std::string(optionName(args[i])) + " is given without a value and is ignored\n";
    } else if (!read[i]) {
      warnings += unreadWarning(mode, args, args[i]);
    }
  }
  return warnings;
}

}  // namespace qd
