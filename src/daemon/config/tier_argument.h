#pragma once

#include <optional>
#include <string>

namespace qd {

// The entry point's `--tier` hand-over: writes the option's value into the process
// environment as TINDERBOX_FEATURE_TIER, replacing any inherited value; changes nothing
// when there is none. A value that names no tier prints a warning naming --tier on
// standard error and writes "release", the tier it runs, so the warning is given once and
// names what the user typed. Must run before anything reads Configuration::shared() and
// before other threads start (setenv is not thread-safe).
void applyTierArgument(const std::optional<std::string>& value);

}  // namespace qd
