#pragma once

// What a mode leaves unread of its command line. Every mode reads its own flag and --tier
// (handed over before it runs); client mode reads --profile, notify mode --agents and
// --data. Anything else the user typed would otherwise be dropped without a word, so a
// subset asked for in a form we do not read does not silently become everything.

#include <string>
#include <vector>

#include "daemon/cli/mode_table.h"

namespace qd {

// The warning lines, each with its newline and in command-line order: an option `mode`
// reads that has no value, and each argument after the program path that is none of the
// mode's flags, an option it reads or that option's value. Another mode's flag that lost
// to `mode` is such an argument; so are a second occurrence of an option and its value.
// Empty when there is nothing to say.
std::string unreadArgumentWarnings(ExecutionMode mode, const std::vector<std::string>& args);

}  // namespace qd
