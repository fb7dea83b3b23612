#pragma once

// The --client program as an AI client runs it, against a daemon a test started: its
// standard input and output are pipes the test holds.
//
// The test target needs QD_DAEMON_EXECUTABLE (support/daemon_process.h) and qd_runtime.

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "daemon/runtime/child_process.h"
#include "daemon/runtime/process_signals.h"
#include "daemon/utilities/json.h"
#include "support/daemon_process.h"

namespace qd::test {

class BridgeProcess {
 public:
  // `extraEnvironment` is added to the daemon's environment, and wins. `program` is the
  // executable the AI client starts (an installed one, or its link).
  explicit BridgeProcess(const DaemonProcess& daemon, std::map<std::string, std::string> extraEnvironment = {},
                         std::vector<std::string> arguments = {"--client"},
                         const std::filesystem::path& program = DaemonProcess::executable()) {
    ignoreSigpipe();
    SpawnOptions options = spawnOptions(program.string(), std::move(arguments));
    options.environmentOverlay = daemon.environment();
    for (auto& [name, value] : extraEnvironment) (*options.environmentOverlay)[name] = value;
    child_ = ChildProcess::spawn(options);
    input_ = child_->takeStdin();
    output_ = child_->takeStdout();
    errors_ = child_->takeStderr();
  }

  pid_t pid() const { return child_->pid(); }

  void write(const std::string& bytes) {
    for (std::size_t done = 0; done < bytes.size();) {
      const ssize_t n = ::write(input_.get(), bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      ASSERT_GT(n, 0) << "the bridge stopped reading: " << std::strerror(errno);
      done += static_cast<std::size_t>(n);
    }
  }
  // The next message the bridge writes; null when none comes within `limit`.
  Json read(std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    const std::optional<std::string> line = readLineFrom(output_.get(), buffered_, limit);
    return line ? parseJson(*line) : Json();
  }
  // The names of the tools it offers: one tools/list request with this id, and its reply.
  std::set<std::string> toolNames(int id = 1) {
    write(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"tools/list"})" "\n");
    std::set<std::string> names;
    for (const Json& tool : read()["result"].value("tools", Json::array())) names.insert(tool.value("name", ""));
    return names;
  }
  // The reply to one tools/call: its "result", or its "error".
  Json callTool(const std::string& tool, const Json& arguments = Json::object()) {
    const Json request{{"jsonrpc", "2.0"},
                       {"id", 2},
                       {"method", "tools/call"},
                       {"params", {{"name", tool}, {"arguments", arguments}}}};
    write(dumpJson(request) + "\n");
    const Json reply = read();
    return reply.contains("result") ? reply["result"] : reply.value("error", Json());
  }
  void closeInput() { input_.reset(); }
  void kill() { ::kill(pid(), SIGKILL); }

  // Reads the bridge's standard error until a line holds `text`; false when none does within
  // `limit`. What was read stays for finish().
  bool waitForError(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    return readLineHolding(errors_.get(), errorsBuffered_, text, limit, errorsRead_).has_value();
  }

  // Its exit status and what it wrote to standard error, once it has ended.
  std::pair<ExitStatus, std::string> finish() {
    std::string errors = std::exchange(errorsRead_, {}) + std::exchange(errorsBuffered_, {});
    char chunk[4096];
    for (ssize_t n; (n = ::read(errors_.get(), chunk, sizeof chunk)) != 0;) {
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      errors.append(chunk, static_cast<std::size_t>(n));
    }
    return {child_->reap(), errors};
  }

 private:
  std::unique_ptr<ChildProcess> child_;
  UniqueFd input_, output_, errors_;
  std::string buffered_;
  std::string errorsRead_, errorsBuffered_;
};

}  // namespace qd::test
