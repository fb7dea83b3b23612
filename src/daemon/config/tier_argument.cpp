/*
 * Copies the --tier value into the feature-tier environment variable, swapping an unrecognized
 * tier name for the release tier's name after warning on standard error.
 */
#include "daemon/config/tier_argument.h"

#include <cstdlib>

#include "daemon/config/feature_tier.h"
#include "daemon/logging/log_file.h"

namespace qd {

void applyTierArgument(const std::optional<std::string>& value) {
  if (!value) return;
  std::string tier = *value;
  if (!featureTierFromString(tier)) {
    appendToStandardError(unknownFeatureTierWarning("--tier", tier));
    tier = toString(FeatureTier::release);
  }
  ::setenv(featureTierVariable, tier.c_str(), /*overwrite=*/1);
}

}  // namespace qd
