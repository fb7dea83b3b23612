/*
 * Tests the three feature tiers (release, beta and dev) and the --tier argument that sets the tier
 * through the TINDERBOX_FEATURE_TIER environment variable. The first test checks that the tiers
 * compare in declaration order and round-trip as their exact strings through JSON and through
 * toString and featureTierFromString. The argument tests change the process environment, so each
 * one holds a TierVariableGuard that puts the variable back when the test ends. The last test
 * reads the tier back through a Configuration built from the current environment.
 */
#include "daemon/config/feature_tier.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "daemon/config/configuration.h"
#include "daemon/config/tier_argument.h"
#include "support/stderr_capture.h"

namespace qd {
namespace {

TEST(FeatureTier, OrderedByDeclarationAndCodedAsItsRawValue) {
  EXPECT_LT(FeatureTier::release, FeatureTier::beta);
  EXPECT_LT(FeatureTier::beta, FeatureTier::dev);
  EXPECT_GE(FeatureTier::dev, FeatureTier::release);

  for (FeatureTier tier : {FeatureTier::release, FeatureTier::beta, FeatureTier::dev}) {
    const Json json = tier;
    EXPECT_TRUE(json.is_string());
    EXPECT_EQ(json.get<FeatureTier>(), tier);
    EXPECT_EQ(featureTierFromString(toString(tier)), tier);
  }
  EXPECT_EQ(Json(FeatureTier::beta), "beta");

  // Matching is exact: a wrong case, an empty string or a trailing space each give no tier.
  for (const char* raw : {"Beta", "RELEASE", "", "dev "}) EXPECT_FALSE(featureTierFromString(raw)) << raw;
  // The JSON decoder fails with DecodingError on a wrong-case string and on a number. It does not
  // fall back to a default tier.
  EXPECT_THROW(Json("Dev").get<FeatureTier>(), DecodingError);
  EXPECT_THROW(Json(1).get<FeatureTier>(), DecodingError);
}

// Restores the variable whatever the test does, so no other test sees the change.
class TierVariableGuard {
 public:
  TierVariableGuard() {
    // An empty saved_ means the variable was unset, so the destructor unsets it rather than
    // restoring an empty value.
    if (const char* v = std::getenv("TINDERBOX_FEATURE_TIER")) saved_ = v;
  }
  ~TierVariableGuard() {
    if (saved_) ::setenv("TINDERBOX_FEATURE_TIER", saved_->c_str(), 1);
    else ::unsetenv("TINDERBOX_FEATURE_TIER");
  }

 private:
  std::optional<std::string> saved_;
};

TEST(TierArgument, OverridesTheInheritedVariableAndLeavesItAloneWithoutAValue) {
  TierVariableGuard guard;
  ::setenv("TINDERBOX_FEATURE_TIER", "release", 1);
  // With no value, the inherited "release" stays as it was.
  applyTierArgument(std::nullopt);  // "--tier" as the last argument
  EXPECT_STREQ(std::getenv("TINDERBOX_FEATURE_TIER"), "release");

  applyTierArgument("dev");
  EXPECT_STREQ(std::getenv("TINDERBOX_FEATURE_TIER"), "dev");
}

// An unknown tier runs the release tier, as before, and says so once, naming the flag.
TEST(TierArgument, AnUnknownTierWarnsNamingTheFlagAndRunsTheReleaseTier) {
  TierVariableGuard guard;
  for (const char* value : {"banana", "Beta", ""}) {
    ::setenv("TINDERBOX_FEATURE_TIER", "dev", 1);
    test::StderrCapture capture;
    applyTierArgument(std::string(value));
    EXPECT_EQ(capture.text(),
              "Warning: --tier must be release, beta or dev, got " + std::string(value) + ". Using default: release\n");
    EXPECT_STREQ(std::getenv("TINDERBOX_FEATURE_TIER"), "release") << value;
    const Configuration config(platform::Environment::current());
    EXPECT_EQ(config.featureTier(), FeatureTier::release) << value;
    // A Configuration that reads the replaced value must not print a second warning that names the
    // variable.
    EXPECT_EQ(capture.text().find("TINDERBOX_FEATURE_TIER"), std::string::npos) << "warned twice";
  }
}

}  // namespace
}  // namespace qd
