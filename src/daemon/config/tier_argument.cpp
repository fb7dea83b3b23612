#include "daemon/config/tier_argument.h"

#include <cstdlib>
#include <string_view>

#include "daemon/config/feature_tier.h"
#include "daemon/logging/log_file.h"

namespace qd {

std::optional<std::string> tierArgument(int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i) {
    if (argv[i] && std::string_view(argv[i]) == "--tier") {
      if (i + 1 < argc && argv[i + 1]) return std::string(argv[i + 1]);
      return std::nullopt;
    }
  }
  return std::nullopt;
}

void applyTierArgument(int argc, const char* const* argv) {
  auto tier = tierArgument(argc, argv);
  if (!tier) return;
  if (!featureTierFromString(*tier)) {
    appendToStandardError(unknownFeatureTierWarning("--tier", *tier));
    tier = toString(FeatureTier::release);
  }
  ::setenv(featureTierVariable, tier->c_str(), /*overwrite=*/1);
}

}  // namespace qd
