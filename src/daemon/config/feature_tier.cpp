/*
 * Converts feature tiers to and from their exact lower-case names, and builds the warning line
 * used when a name matches no tier.
 */
#include "daemon/config/feature_tier.h"

namespace qd {

std::string toString(FeatureTier tier) {
  switch (tier) {
    case FeatureTier::release: return "release";
    case FeatureTier::beta: return "beta";
    case FeatureTier::dev: return "dev";
  }
  // This line is reached only for a value outside the three enumerators, and gives such a value
  // the release name.
  return "release";
}

std::optional<FeatureTier> featureTierFromString(std::string_view raw) {
  if (raw == "release") return FeatureTier::release;
  if (raw == "beta") return FeatureTier::beta;
  if (raw == "dev") return FeatureTier::dev;
  return std::nullopt;
}

// Used both for the environment variable and for the --tier flag.
std::string unknownFeatureTierWarning(std::string_view setting, std::string_view raw) {
  return "Warning: " + std::string(setting) + " must be release, beta or dev, got " + std::string(raw) +
         ". Using default: release\n";
}

}  // namespace qd
