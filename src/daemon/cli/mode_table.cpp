/*
 * Turns the command line into one execution mode and runs it, and builds the usage text.
 * executionMode scans a fixed flag table, and modeFlags reads the same table backwards. run sends
 * the self-contained modes through a lookup map and the modes that need arguments or print output
 * through a switch. runMain fixes the signal handling and the feature tier before anything else,
 * warns about unread arguments, and turns any escaping exception into an exit status of 1.
 */
#include "daemon/cli/mode_table.h"

#include <array>
#include <csignal>
#include <functional>
#include <iostream>
#include <map>
#include <utility>

#include "daemon/cli/argument_warnings.h"
#include "daemon/cli/arguments.h"
#include "daemon/cli/client_modes.h"
#include "daemon/cli/daemon_mode.h"
#include "daemon/config/tier_argument.h"
#include "daemon/logging/log_file.h"
#include "daemon/logging/logger.h"
#include "daemon/runtime/coroutine_helpers.h"

namespace qd {
namespace {

constexpr std::string_view kComponent = "App";

// Row order is the precedence among flags, because executionMode returns the first row that
// matches; help has two rows, so modeFlags gives two flags for it.
constexpr std::array<std::pair<std::string_view, ExecutionMode>, 9> kModeTable{{
    {"--daemon", ExecutionMode::daemon},
    {"--client", ExecutionMode::client},
    {"--notify", ExecutionMode::notify},
    {"--sync-hook", ExecutionMode::syncHook},
    {"--restart-tinderbox", ExecutionMode::restartTinderbox},
    {"--start-tinderbox", ExecutionMode::startTinderbox},
    {"--stop-tinderbox", ExecutionMode::stopTinderbox},
    {"--help", ExecutionMode::help},
    {"-h", ExecutionMode::help},
}};

// Four blanks, then the invocation padded to 40 characters, then its description; a
// description that does not fit stands on the next line after 45 blanks.
std::string invocation(std::string_view command, std::string_view description) {
  // For example, "quarvel-toolbox --daemon" is 24 characters, so it gets 16 blanks of padding and
  // its description starts at column 44.
  std::string line = "    " + std::string(command);
  if (command.size() < 40) return line + std::string(40 - command.size(), ' ') + std::string(description);
  return line + "\n" + std::string(45, ' ') + std::string(description);
}

// Pads the name to 32 columns so the descriptions of the environment variables line up under one
// another.
std::string variable(std::string_view name, std::string_view description) {
  return "    " + std::string(name) + std::string(32 - name.size(), ' ') + std::string(description);
}

std::string buildUsageText() {
  std::string text;
  // Puts a newline between lines, never after the last one, so callers add the final newline
  // themselves.
  auto add = [&text](std::string_view line) {
    if (!text.empty()) text += '\n';
    text += line;
  };
  add("Quarvel Dorarov - MCP request router and message bus");
  add("");
  add("Usage:");
  add(invocation("quarvel-toolbox --daemon", "Start daemon server (manages Tinderbox connection)"));
  add(invocation("quarvel-toolbox --client", "Start client (connects to daemon, exposes MCP to Claude)"));
  add(invocation("quarvel-toolbox --notify --agents <name> --data '{json}'", "Send notification to agent(s)"));
  add(invocation("quarvel-toolbox --sync-hook", "Read Claude hook JSON from stdin and sync to Tinderbox logs"));
  add(invocation("quarvel-toolbox --client --profile <name>", "Expose a profile-scoped MCP surface"));
  // These two lines continue the profile description: the opening parenthesis sits in the
  // description column, and the next line's extra blank lines "router-core" up under "all".
  add(std::string(45, ' ') + "(all|tinderbox|bookends|devonthink|omnifocus|");
  add(std::string(46, ' ') + "router-core|tbx-nav|tbx-doc|tbx-export)");
  add(invocation("quarvel-toolbox --restart-tinderbox", "Ask the daemon to restart the Tinderbox app"));
  add(invocation("quarvel-toolbox --start-tinderbox", "Ask the daemon to start the Tinderbox app"));
  add(invocation("quarvel-toolbox --stop-tinderbox", "Ask the daemon to stop the Tinderbox app"));
  add(invocation("quarvel-toolbox --tier release|beta|dev", "Set feature tier threshold (default: release)"));
  add(invocation("quarvel-toolbox --help", "Show this help message"));
  add("");
  add("Examples:");
  add("    # Start daemon (run this first)");
  add("    quarvel-toolbox --daemon");
  add("");
  add("    # Start client (in another terminal)");
  add("    quarvel-toolbox --client");
  add("");
  add("    # Send notification to an agent");
  add(R"(    quarvel-toolbox --notify --agents researcher --data '{"task":"analyze data"}')");
  add("");
  add("    # Broadcast notification to all agents");
  add(R"(    quarvel-toolbox --notify --agents '*' --data '{"broadcast":"hello everyone"}')");
  add("");
  add("Environment Variables:");
  add(variable("TINDERBOX_MCP_PATH", "Path to Tinderbox executable"));
  add(variable("TINDERBOX_DOCUMENT", "Document to open (.tbx file)"));
  add(variable("TINDERBOX_SOCKET_PATH", "Unix socket path for daemon/client IPC"));
  add(variable("TINDERBOX_CONNECTION_TIMEOUT", "Connection timeout (ms)"));
  add(variable("TINDERBOX_REQUEST_TIMEOUT", "Request timeout (ms)"));
  add(variable("TINDERBOX_MAX_QUEUE_LENGTH", "Max requests in queue"));
  add(variable("TINDERBOX_MAX_CLIENTS", "Max concurrent clients"));
  add(variable("TINDERBOX_FEATURE_TIER", "Feature tier threshold (release|beta|dev)"));
  add("");
  add("For more information, see README.md");
  return text;
}

int runDefaultMode() {
  std::cout << "Menu bar app mode not yet implemented.\n"
            << "Use --daemon or --client flags to run in specific modes.\n"
            << "Use --help for usage information.\n"
            << usageText() << '\n'
            << std::flush;
  return 1;
}

}  // namespace

ExecutionMode executionMode(const std::vector<std::string>& args) {
  // The table is the outer loop, so with the arguments "prog --help --daemon" the --daemon row is
  // found first and the mode is daemon.
  for (const auto& [flag, mode] : kModeTable) {
    for (const std::string& argument : args) {
      if (argument == flag) return mode;
    }
  }
  return ExecutionMode::defaultMode;
}

std::vector<std::string_view> modeFlags(ExecutionMode mode) {
  std::vector<std::string_view> flags;
  for (const auto& [flag, rowMode] : kModeTable) {
    if (rowMode == mode) flags.push_back(flag);
  }
  return flags;
}

std::string_view usageText() {
  // The text is built once, on first call, by a thread-safe static initialisation; the returned
  // view points at that static string, so it stays valid for the rest of the program.
  static const std::string text = buildUsageText();
  return text;
}

int run(ExecutionMode mode, const std::vector<std::string>& args) {
  // The modes that need nothing but themselves.
  static const std::map<ExecutionMode, std::function<int()>> plainModes{
      {ExecutionMode::daemon, runDaemonMode},
      {ExecutionMode::syncHook, runSyncHookMode},
      {ExecutionMode::restartTinderbox, runRestartTinderboxMode},
      {ExecutionMode::startTinderbox, runStartTinderboxMode},
      {ExecutionMode::stopTinderbox, runStopTinderboxMode},
  };
  // Modes found in the map return here; the switch only sees client, notify, help and the default
  // mode.
  if (auto found = plainModes.find(mode); found != plainModes.end()) return found->second();
  switch (mode) {
    case ExecutionMode::client:
      return runClientMode(args);
    case ExecutionMode::notify:
      return runNotifyMode(args);
    case ExecutionMode::help:
      // Help prints the text and succeeds with 0, while the default mode prints the same text but
      // returns 1.
      std::cout << usageText() << '\n' << std::flush;
      return 0;
    default:
      return runDefaultMode();
  }
}

int runMain(int argc, const char* const* argv) {
  // SIGXFSZ ignored, a write past the file-size limit (RLIMIT_FSIZE) fails with EFBIG and
  // the log appends cut the record back as after a full disk; by default the signal would
  // kill the program mid-record, leaving its sockets and files behind. Before the first log
  // line, since standard error may be a log file already at the limit. Children get the
  // default disposition back from the child-process layer.
  std::signal(SIGXFSZ, SIG_IGN);
  Logger::info(kComponent, "Quarvel Dorarov starting");
  // argv[0] is kept in the list, which is why the program path can match a mode flag.
  const std::vector<std::string> args(argv, argv + argc);
  // Before anything reads the process-wide configuration, which reads its environment once.
  applyTierArgument(argumentValue("--tier", args));
  // The mode is picked only after the tier has been applied, so whichever mode runs sees the
  // configured tier.
  const ExecutionMode mode = executionMode(args);
  // On standard error: in client mode standard output is the AI client's MCP channel.
  if (const std::string warnings = unreadArgumentWarnings(mode, args); !warnings.empty()) {
    appendToStandardError(warnings);
  }
  try {
    return run(mode, args);
  } catch (...) {
    // Catching with (...) also covers exceptions that do not derive from std::exception;
    // describeException turns whatever was thrown into text for both the log and standard output.
    const std::string description = describeException(std::current_exception());
    Logger::error(kComponent, "Fatal error", Json{{"error", description}});
    std::cout << "Error: " << description << '\n' << std::flush;
    return 1;
  }
}

}  // namespace qd
