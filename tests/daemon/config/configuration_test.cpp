/*
 * Tests Configuration as built from an Environment. It covers the default paths derived from HOME,
 * XDG folders and path variables that override them, range and format checks of the numeric
 * settings with their warnings on standard error, the exact-value disable flag and feature tier,
 * the per-operation time-out table, and ensureDirectories. configWith gives every case the same
 * HOME and nothing else. A StderrCapture opened before construction collects whatever warnings the
 * constructor writes.
 */
#include "daemon/config/configuration.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "support/stderr_capture.h"
#include "support/temp_dir.h"

namespace qd {
namespace {

namespace fs = std::filesystem;

// The environment starts with HOME=/home/u alone, so nothing from the test runner's environment
// reaches the configuration; the extra variables are set on top of it.
Configuration configWith(std::initializer_list<std::pair<const std::string, std::string>> extra) {
  platform::Environment env{{"HOME", "/home/u"}};
  for (const auto& [k, v] : extra) env.set(k, v);
  // The constructor reads the variables, so any warning is written during this call; that is why
  // each capture is opened before configWith.
  return Configuration(env);
}

TEST(Configuration, DefaultsFollowTheHomeFolder) {
  // Opened before construction, so the final empty check proves the defaults print nothing.
  test::StderrCapture capture;
  const Configuration config = configWith({});
  // Data goes under ~/.local/share and logs under ~/.local/state; the socket, pid, lock and health
  // files all sit in the app support folder.
  EXPECT_EQ(config.appSupportDir(), "/home/u/.local/share/QuarvelDorarov");
  EXPECT_EQ(config.exportsDir(), "/home/u/.local/share/QuarvelDorarov/exports");
  EXPECT_EQ(config.logsDir(), "/home/u/.local/state/QuarvelDorarov/logs");
  EXPECT_EQ(config.socketPath(), "/home/u/.local/share/QuarvelDorarov/daemon.sock");
  EXPECT_EQ(config.pidFilePath(), "/home/u/.local/share/QuarvelDorarov/daemon.pid");
  EXPECT_EQ(config.lockFilePath(), "/home/u/.local/share/QuarvelDorarov/daemon.lock");
  EXPECT_EQ(config.healthFilePath(), "/home/u/.local/share/QuarvelDorarov/health.json");
  EXPECT_EQ(config.daemonErrorLogPath(), "/home/u/.local/state/QuarvelDorarov/logs/daemon-error.log");
  // This default is a fixed path that does not follow HOME.
  EXPECT_EQ(config.tinderboxMCPPath(), "/Applications/Tinderbox 11.app/Contents/MacOS/Tinderbox 11");
  // Unset means no document; compare the set-but-empty optional in the next test.
  EXPECT_FALSE(config.tinderboxDocument());
  EXPECT_FALSE(config.disableTinderbox());
  EXPECT_EQ(config.featureTier(), FeatureTier::release);
  EXPECT_EQ(config.connectionTimeout(), 30000);
  EXPECT_EQ(config.requestTimeout(), 60000);
  EXPECT_EQ(config.startupDelay(), 0);
  EXPECT_EQ(config.maxQueueLength(), 1000);
  EXPECT_EQ(config.maxClients(), 100);
  EXPECT_EQ(config.subprocessTimeout(), 15.0);
  EXPECT_EQ(config.rateLimitRequests(), 300);
  EXPECT_EQ(capture.text(), "");
}

TEST(Configuration, FoldersFollowXdgVariablesAndPathVariablesOverrideThemUnchanged) {
  // An XDG base takes the place of ~/.local/share or ~/.local/state, and the app folder name is
  // still appended.
  const Configuration xdg = configWith({{"XDG_DATA_HOME", "/data"}, {"XDG_STATE_HOME", "/state"}});
  EXPECT_EQ(xdg.socketPath(), "/data/QuarvelDorarov/daemon.sock");
  EXPECT_EQ(xdg.daemonErrorLogPath(), "/state/QuarvelDorarov/logs/daemon-error.log");

  // Path variables are used verbatim: a relative path is not resolved, and an empty value stays
  // empty instead of falling back to the default.
  const Configuration overridden = configWith({{"TINDERBOX_SOCKET_PATH", "relative.sock"},
                                               {"TINDERBOX_PID_FILE", ""},
                                               {"TINDERBOX_LOCK_FILE", "/l"},
                                               {"TINDERBOX_HEALTH_FILE_PATH", "/h.json"},
                                               {"TINDERBOX_MCP_PATH", ""},
                                               {"TINDERBOX_DOCUMENT", ""}});
  EXPECT_EQ(overridden.socketPath(), "relative.sock");
  EXPECT_EQ(overridden.pidFilePath(), "");
  EXPECT_EQ(overridden.lockFilePath(), "/l");
  EXPECT_EQ(overridden.healthFilePath(), "/h.json");
  EXPECT_EQ(overridden.tinderboxMCPPath(), "");
  EXPECT_EQ(overridden.tinderboxDocument(), std::optional<std::string>(""));
}

// One row: the variable, its raw text, the value its getter should return, and the exact standard
// error text.
struct IntCase {
  const char* variable;
  const char* raw;
  // A double, so the subprocess time-out (a double) fits the same table as the integer settings.
  double expected;
  const char* warning;  // nullptr: no output at all
};

// Maps a variable name to its getter; a name it does not know fails the test instead of passing
// with a made-up value.
double readSetting(const Configuration& c, std::string_view variable) {
  if (variable == "TINDERBOX_CONNECTION_TIMEOUT") return static_cast<double>(c.connectionTimeout());
  if (variable == "TINDERBOX_REQUEST_TIMEOUT") return static_cast<double>(c.requestTimeout());
  if (variable == "TINDERBOX_STARTUP_DELAY") return static_cast<double>(c.startupDelay());
  if (variable == "TINDERBOX_MAX_QUEUE_LENGTH") return static_cast<double>(c.maxQueueLength());
  if (variable == "TINDERBOX_MAX_CLIENTS") return static_cast<double>(c.maxClients());
  if (variable == "TINDERBOX_RATE_LIMIT_REQUESTS") return static_cast<double>(c.rateLimitRequests());
  if (variable == "TINDERBOX_SUBPROCESS_TIMEOUT") return c.subprocessTimeout();
  ADD_FAILURE() << variable;
  return -1;
}

TEST(Configuration, IntegerSettingsKeepTheirRangesAndWarnForAnyValueTheyCannotUse) {
  // Both bounds are inclusive (1000 and 600000 are kept, 999 and 600001 are not). A value out of
  // range gives the default with a "must be between" warning. A leading "+" and leading zeros are
  // accepted: "+0050" reads as 50, while "+00000" reads as 0 and is out of range. Spaces,
  // decimals, hex, exponents, a bare sign and a doubled sign all get the "whole number" warning.
  // Digits past the 64-bit range count as out of range, not as malformed.
  const IntCase cases[] = {
      {"TINDERBOX_REQUEST_TIMEOUT", "999", 60000,
       "Warning: TINDERBOX_REQUEST_TIMEOUT must be between 1000 and 600000, got 999. Using default: 60000\n"},
      {"TINDERBOX_REQUEST_TIMEOUT", "1000", 1000, nullptr},
      {"TINDERBOX_REQUEST_TIMEOUT", "600000", 600000, nullptr},
      {"TINDERBOX_CONNECTION_TIMEOUT", "600001", 30000,
       "Warning: TINDERBOX_CONNECTION_TIMEOUT must be between 1000 and 600000, got 600001. Using default: 30000\n"},
      {"TINDERBOX_STARTUP_DELAY", "0", 0, nullptr},
      {"TINDERBOX_STARTUP_DELAY", "10000", 10000, nullptr},
      {"TINDERBOX_MAX_QUEUE_LENGTH", "0", 1000,
       "Warning: TINDERBOX_MAX_QUEUE_LENGTH must be between 1 and 100000, got 0. Using default: 1000\n"},
      {"TINDERBOX_MAX_CLIENTS", "0", 100,
       "Warning: TINDERBOX_MAX_CLIENTS must be between 1 and 10000, got 0. Using default: 100\n"},
      {"TINDERBOX_MAX_CLIENTS", "-5", 100,
       "Warning: TINDERBOX_MAX_CLIENTS must be between 1 and 10000, got -5. Using default: 100\n"},
      {"TINDERBOX_MAX_CLIENTS", "+50", 50, nullptr},
      {"TINDERBOX_MAX_CLIENTS", "+0050", 50, nullptr},
      // The raw text is echoed, not the parsed number.
      {"TINDERBOX_MAX_CLIENTS", "+00000", 100,
       "Warning: TINDERBOX_MAX_CLIENTS must be between 1 and 10000, got +00000. Using default: 100\n"},
      {"TINDERBOX_SUBPROCESS_TIMEOUT", "4", 15.0,
       "Warning: TINDERBOX_SUBPROCESS_TIMEOUT must be between 5 and 120, got 4. Using default: 15\n"},
      {"TINDERBOX_SUBPROCESS_TIMEOUT", "30", 30.0, nullptr},
      {"TINDERBOX_RATE_LIMIT_REQUESTS", "10001", 300,
       "Warning: TINDERBOX_RATE_LIMIT_REQUESTS must be between 1 and 10000, got 10001. Using default: 300\n"},
      // Empty: the default, silently.
      {"TINDERBOX_MAX_CLIENTS", "", 100, nullptr},
      // Not a whole number: the default, with a warning that says what is expected.
      {"TINDERBOX_MAX_CLIENTS", "abc", 100,
       "Warning: TINDERBOX_MAX_CLIENTS must be a whole number between 1 and 10000, got abc. Using default: 100\n"},
      {"TINDERBOX_REQUEST_TIMEOUT", "1e99", 60000,
       "Warning: TINDERBOX_REQUEST_TIMEOUT must be a whole number between 1000 and 600000, got 1e99. Using default: "
       "60000\n"},
      {"TINDERBOX_CONNECTION_TIMEOUT", "abc", 30000,
       "Warning: TINDERBOX_CONNECTION_TIMEOUT must be a whole number between 1000 and 600000, got abc. Using default: "
       "30000\n"},
      {"TINDERBOX_SUBPROCESS_TIMEOUT", "7.5", 15.0,
       "Warning: TINDERBOX_SUBPROCESS_TIMEOUT must be a whole number between 5 and 120, got 7.5. Using default: 15\n"},
      {"TINDERBOX_MAX_CLIENTS", "12.5", 100,
       "Warning: TINDERBOX_MAX_CLIENTS must be a whole number between 1 and 10000, got 12.5. Using default: 100\n"},
      {"TINDERBOX_MAX_CLIENTS", " 12", 100,
       "Warning: TINDERBOX_MAX_CLIENTS must be a whole number between 1 and 10000, got  12. Using default: 100\n"},
      {"TINDERBOX_MAX_CLIENTS", "12 ", 100,
       "Warning: TINDERBOX_MAX_CLIENTS must be a whole number between 1 and 10000, got 12 . Using default: 100\n"},
      {"TINDERBOX_MAX_CLIENTS", "-", 100,
       "Warning: TINDERBOX_MAX_CLIENTS must be a whole number between 1 and 10000, got -. Using default: 100\n"},
      {"TINDERBOX_MAX_CLIENTS", "+", 100,
       "Warning: TINDERBOX_MAX_CLIENTS must be a whole number between 1 and 10000, got +. Using default: 100\n"},
      {"TINDERBOX_MAX_CLIENTS", "+-5", 100,
       "Warning: TINDERBOX_MAX_CLIENTS must be a whole number between 1 and 10000, got +-5. Using default: 100\n"},
      {"TINDERBOX_MAX_CLIENTS", "0x10", 100,
       "Warning: TINDERBOX_MAX_CLIENTS must be a whole number between 1 and 10000, got 0x10. Using default: 100\n"},
      // Past the 64-bit range: a whole number out of range like any other.
      {"TINDERBOX_MAX_CLIENTS", "99999999999999999999", 100,
       "Warning: TINDERBOX_MAX_CLIENTS must be between 1 and 10000, got 99999999999999999999. Using default: 100\n"},
      {"TINDERBOX_REQUEST_TIMEOUT", "-99999999999999999999", 60000,
       "Warning: TINDERBOX_REQUEST_TIMEOUT must be between 1000 and 600000, got -99999999999999999999. Using default: "
       "60000\n"},
  };
  for (const auto& c : cases) {
    // Labels both expectations below with the variable and its raw value.
    SCOPED_TRACE(std::string(c.variable) + "=" + c.raw);
    // A fresh capture for each case, so each case's warning is compared on its own.
    test::StderrCapture capture;
    const Configuration config = configWith({{c.variable, c.raw}});
    EXPECT_EQ(readSetting(config, c.variable), c.expected);
    // nullptr in the table stands for no output at all, compared here as "".
    EXPECT_EQ(capture.text(), c.warning ? c.warning : "");
  }
}

// Only the exact text "1" disables Tinderbox; "01", " 1", words and empty all leave it enabled.
TEST(Configuration, OnlyTheExactValueOneDisablesTinderbox) {
  EXPECT_TRUE(configWith({{"TINDERBOX_DISABLE", "1"}}).disableTinderbox());
  for (const char* value : {"true", "yes", "01", " 1", ""}) {
    EXPECT_FALSE(configWith({{"TINDERBOX_DISABLE", value}}).disableTinderbox()) << value;
  }
}

// The tier must match exactly and in lower case: "Beta" and "DEV" warn and fall back to release,
// while an empty value falls back silently.
TEST(Configuration, FeatureTierComesFromTheExactRawValueAndAnyOtherWarns) {
  const struct {
    const char* raw;
    FeatureTier tier;
    bool warns;
  } cases[] = {
      {"release", FeatureTier::release, false}, {"beta", FeatureTier::beta, false},
      {"dev", FeatureTier::dev, false},         {"", FeatureTier::release, false},
      {"Beta", FeatureTier::release, true},     {"DEV", FeatureTier::release, true},
      {"banana", FeatureTier::release, true},
  };
  for (const auto& c : cases) {
    test::StderrCapture capture;
    EXPECT_EQ(configWith({{"TINDERBOX_FEATURE_TIER", c.raw}}).featureTier(), c.tier) << c.raw;
    // The warning echoes the raw value as given.
    EXPECT_EQ(capture.text(), c.warns ? "Warning: TINDERBOX_FEATURE_TIER must be release, beta or dev, got " +
                                            std::string(c.raw) + ". Using default: release\n"
                                      : "");
  }
}

TEST(Configuration, OperationTimeoutsUseTheTableElseTheRequestTimeout) {
  // The table holds 37 operations.
  EXPECT_EQ(Configuration::operationTimeouts().size(), 37u);
  const Configuration defaults = configWith({});
  // Under the defaults, search's table entry and the request time-out are both 60000, so this line
  // alone cannot tell which one applied; the configured case below can.
  EXPECT_EQ(defaults.timeoutForOperation("search"), 60000);
  EXPECT_EQ(defaults.timeoutForOperation("health_check"), 15000);
  EXPECT_EQ(defaults.timeoutForOperation("quit_tinderbox"), 30000);
  EXPECT_EQ(defaults.timeoutForOperation("copy_tinderbox_view"), 60000);
  // Zero is a value of the table (no time-out), not a gap.
  EXPECT_EQ(defaults.timeoutForOperation("open_tinderbox"), 0);
  EXPECT_EQ(defaults.timeoutForOperation("restart_tinderbox"), 0);

  // With a request time-out of 5000, any name not in the table gets 5000, including an empty name
  // and the wrong-case "Search". Entries in the table keep their own value, so search stays at
  // 60000.
  const Configuration configured = configWith({{"TINDERBOX_REQUEST_TIMEOUT", "5000"}});
  EXPECT_EQ(configured.timeoutForOperation("Search"), 5000);
  EXPECT_EQ(configured.timeoutForOperation("unknown_op"), 5000);
  EXPECT_EQ(configured.timeoutForOperation(""), 5000);
  EXPECT_EQ(configured.timeoutForOperation("search"), 60000);
}

TEST(Configuration, EnsureDirectoriesCreatesTheThreeFoldersWithMode0755) {
  test::TempDir temp("config");
  // Both XDG variables point into the temporary folder, so all three folders are created there.
  const Configuration config = configWith({{"XDG_DATA_HOME", (temp.path() / "data").string()},
                                           {"XDG_STATE_HOME", (temp.path() / "state").string()}});
  config.ensureDirectories();
  // A second call on folders that already exist must not throw.
  config.ensureDirectories();  // existing folders are fine
  for (const fs::path& dir : {config.appSupportDir(), config.logsDir(), config.exportsDir()}) {
    struct stat info {};
    ASSERT_EQ(::stat(dir.c_str(), &info), 0) << dir;
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    // Masking with 07777 keeps the permission, setuid, setgid and sticky bits, which must come to
    // exactly 0755.
    EXPECT_EQ(info.st_mode & 07777, 0755u) << dir;
  }
}

TEST(Configuration, EnsureDirectoriesStopsAtTheFirstFailure) {
  test::TempDir temp("config");
  // A regular file sits where the data folder belongs, so creating the app support folder under it
  // fails; the temporary stream is closed at the end of the statement, before configWith runs.
  std::ofstream(temp.path() / "data") << "a file where a folder belongs";
  const Configuration config = configWith({{"XDG_DATA_HOME", (temp.path() / "data").string()},
                                           {"XDG_STATE_HOME", (temp.path() / "state").string()}});
  try {
    config.ensureDirectories();
    FAIL() << "expected an error";
  } catch (const ConfigurationError& e) {
    // The error names the app support folder, the first one attempted, and its description
    // includes that path.
    EXPECT_EQ(e.path(), config.appSupportDir());
    EXPECT_NE(e.description().find(config.appSupportDir().string()), std::string::npos);
  }
  // The state folder holds the logs folder; since it was never created, ensureDirectories stopped
  // after the first failure.
  EXPECT_FALSE(fs::exists(temp.path() / "state"));
}

}  // namespace
}  // namespace qd
