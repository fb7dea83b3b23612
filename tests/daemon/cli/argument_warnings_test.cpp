/*
 * Checks, for each command line, that three readings of the same arguments agree: the warnings
 * from unreadArgumentWarnings for the mode executionMode picks, the profile clientProfile reads,
 * and the --tier value argumentValue returns. Each case is written without the program path, and
 * the loop puts "qd" in front of it. Every expectation prints the joined line, so a failure names
 * its case.
 */
#include "daemon/cli/argument_warnings.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "daemon/cli/arguments.h"
#include "daemon/cli/client_profile.h"

namespace qd {
namespace {

// Expected text for an option that comes last or ends in "="; the line feed is part of it, because
// several warnings are compared as one joined string.
std::string withoutValue(const std::string& option) {
  return "Warning: " + option + " is given without a value and is ignored\n";
}
// Expected text for an argument the mode ignores; the argument is quoted, so an empty argument
// shows as "".
std::string unread(const std::string& mode, const std::string& argument) {
  return "Warning: " + mode + " does not read the argument \"" + argument + "\"; it is ignored\n";
}

// Each command line (after the program path): the warnings, and the profile and the tier
// that are in effect.
TEST(ArgumentWarnings, NameWhatTheModeDoesNotReadBesideTheProfileAndTierInEffect) {
  // One command line, given without the program path, with what it should produce: every warning
  // joined in order ("" for none), the profile, and the --tier value (nullopt when there is none).
  struct Case {
    std::vector<std::string> args;
    std::string warnings;
    ClientProfile profile;
    std::optional<std::string> tier;
  };
  const auto all = ClientProfile::all;
  const std::optional<std::string> noTier;
  const Case cases[] = {
      {{}, "", all, noTier},
      {{"--client", "--profile=router-core"}, "", ClientProfile::routerCore, noTier},
      {{"--client", "--profile", "router-core"}, "", ClientProfile::routerCore, noTier},
      {{"--client", "--profile=TBX-Doc"}, "", ClientProfile::tbxDoc, noTier},
      {{"--client", "--profile"}, withoutValue("--profile"), all, noTier},
      {{"--client", "--profile="}, withoutValue("--profile"), all, noTier},
      // A name that is no profile has client mode's own warning.
      {{"--client", "--profile", "al"}, "", all, noTier},
      {{"--client", "--profile", "tbx-doc", "--profile", "tinderbox"},
       unread("--client", "--profile") + unread("--client", "tinderbox"), ClientProfile::tbxDoc, noTier},
      // The tier lookup finds "--tier" last, though the profile takes it for its value.
      {{"--client", "--profile", "--tier"}, withoutValue("--tier"), all, noTier},
      {{"--tier=beta", "--daemon"}, "", all, "beta"},
      {{"--daemon", "--tier", "dev"}, "", all, "dev"},
      {{"--tier", "--daemon"}, "", all, "--daemon"},
      {{"--tier", "Beta", "--tier", "dev", "--daemon"}, unread("--daemon", "--tier") + unread("--daemon", "dev"), all,
       "Beta"},
      {{"--daemon", "--tier"}, withoutValue("--tier"), all, noTier},
      {{"--daemon", "--tier="}, withoutValue("--tier"), all, noTier},
      {{"--client", "--bogus"}, unread("--client", "--bogus"), all, noTier},
      {{"--daemon", "extra-arg"}, unread("--daemon", "extra-arg"), all, noTier},
      {{"--sync-hook", ""}, unread("--sync-hook", ""), all, noTier},
      // Mode flags that lost to the table's first match.
      {{"--client", "--profile", "--daemon"}, unread("--daemon", "--client") + unread("--daemon", "--profile"), all,
       noTier},
      {{"--client", "-h"}, unread("--client", "-h"), all, noTier},
      {{"-h", "--bogus"}, unread("-h", "--bogus"), all, noTier},
      {{"--notify", "--agents=a", "--data", "{}", "--profile", "x"},
       unread("--notify", "--profile") + unread("--notify", "x"), all, noTier},
      {{"--notify", "--agents"}, withoutValue("--agents"), all, noTier},
      {{"--verbose", "--tier", "dev"}, "Warning: without a mode, the argument \"--verbose\" is ignored\n", all, "dev"},
  };
  for (const Case& c : cases) {
    // The functions take the whole argument vector with the program path first, so "qd" goes in
    // front of the case's arguments.
    std::vector<std::string> args{"qd"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::string line;
    // Builds a line such as " --client --profile" for the failure messages below.
    for (const auto& a : c.args) line += " " + a;
    // The warnings follow from the mode executionMode chooses from these same arguments, so a mode
    // flag that lost is named as unread by the mode that won.
    EXPECT_EQ(unreadArgumentWarnings(executionMode(args), args), c.warnings) << line;
    EXPECT_EQ(clientProfile(args), c.profile) << line;
    EXPECT_EQ(argumentValue("--tier", args), c.tier) << line;
  }
  // The program path is no argument, whatever it is called.
  EXPECT_EQ(argumentValue("--tier", {"--tier", "dev"}), std::nullopt);
  // The same rule applies to warnings: "--bogus" is the program path here, so there is nothing
  // unread to warn about.
  EXPECT_EQ(unreadArgumentWarnings(ExecutionMode::defaultMode, {"--bogus"}), "");
}

}  // namespace
}  // namespace qd
