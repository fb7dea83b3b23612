/*
 * Tests how the tool catalogue sorts tools into categories, groups them for each release tier, and
 * judges availability and hints from application bundles found below an install root. A tool's
 * category comes from its catalog group when that is present and not empty; otherwise fixed name
 * rules decide. The helpers build ToolMetadata values and a Catalog keyed by name, so each test
 * can state its tools inline. The tests then call the catalogue's static functions directly, with
 * no window or daemon.
 */
#include "app/settings/tool_catalogue.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace qd {
namespace {

using ToolCatalogue::Catalog;
using ToolCatalogue::Group;

// Group and operations default to absent, so a bare name is categorised by the name rules alone.
ToolMetadata tool(std::string name, std::optional<std::string> group = std::nullopt,
                  std::optional<std::vector<std::string>> operations = std::nullopt) {
  ToolMetadata m;
  m.name = std::move(name);
  m.group = std::move(group);
  m.operations = std::move(operations);
  return m;
}

Catalog catalogOf(std::vector<ToolMetadata> tools) {
  Catalog catalog;
  // The catalog is keyed by name, so a later entry with the same name replaces the earlier one.
  for (ToolMetadata& m : tools) catalog[m.name] = m;
  return catalog;
}

Catalog eightTools() {
  // Ten tools, and only omnifocus carries a group. zz_unmatched matches no name rule and falls
  // into Router Core next to health_check.
  return catalogOf({tool("health_check"), tool("agents"), tool("time_now"), tool("atbref"), tool("tbx_nav"),
                    tool("omnifocus", "OmniFocus"), tool("tinderbox_get_note"), tool("zz_unmatched"),
                    tool("calendar"), tool("mail")});
}

TEST(ToolCatalogueTest, CategoriesFollowTheGroupThenTheFixedRules) {
  const Catalog catalog = catalogOf({tool("grouped", "Bookends"), tool("empty_group", ""), tool("tbx_nav_x", "")});
  // Most names here have no catalog entry, so category must work from the name alone. "tbx_nav_x"
  // reaching TBX Navigation shows a prefix match, while "atbref_lookup" falling to Router Core
  // shows that ATBRef needs the exact name.
  const std::pair<const char*, const char*> cases[] = {
      {"grouped", "Bookends"},
      {"empty_group", "Router Core"},  // an empty group falls through to the rules
      {"tbx_nav_x", "TBX Navigation"},
      {"health_check", "Router Core"},
      {"sync_claude_hook", "Agent Coordination"},
      {"tbx_doc", "TBX Document"},
      {"tbx_export_pdf", "TBX Export"},
      {"TBX_NAV", "Router Core"},  // case-sensitive
      {"maps", "Apple Apps: Maps"},
      {"atbref", "ATBRef"},
      {"atbref_lookup", "Router Core"},
      {"tinderbox_create_note", "Tinderbox Core"},
      {"time_convert", "Time"},
      {"bookends_search", "Router Core"},  // application categories come only from the catalog
  };
  // The name is streamed into the failure message so a failing case can be identified.
  for (const auto& [name, expected] : cases) EXPECT_EQ(ToolCatalogue::category(catalog, name), expected) << name;
}

TEST(ToolCatalogueTest, GroupingInBothTiers) {
  const Catalog catalog = eightTools();
  const std::vector<Group> other{
      {"Router Core", {"health_check", "zz_unmatched"}},
      {"Agent Coordination", {"agents"}},
      {"Tinderbox Core", {"tinderbox_get_note"}},
      {"TBX Navigation", {"tbx_nav"}},
      {"Apple Apps: Calendar", {"calendar"}},
      {"Apple Apps: Mail", {"mail"}},
      {"ATBRef", {"atbref"}},
      {"OmniFocus", {"omnifocus"}},
      {"Time", {"time_now"}},
  };
  // Every tier except the exact string "release" gets the full grouping, including Agent
  // Coordination and the Apple Apps categories.
  EXPECT_EQ(ToolCatalogue::groupedTools(catalog, "beta"), other);
  EXPECT_EQ(ToolCatalogue::groupedTools(catalog, "Release"), other);  // exact comparison

  // The release tier drops the Agent Coordination and Apple Apps categories, and the categories it
  // keeps stay in the same order as in the full grouping.
  const std::vector<Group> release{
      {"Router Core", {"health_check", "zz_unmatched"}},
      {"Tinderbox Core", {"tinderbox_get_note"}},
      {"TBX Navigation", {"tbx_nav"}},
      {"ATBRef", {"atbref"}},
      {"OmniFocus", {"omnifocus"}},
      {"Time", {"time_now"}},
  };
  EXPECT_EQ(ToolCatalogue::groupedTools(catalog, "release"), release);

  // A grouped coordination tool that is not a hidden name still goes in the release tier.
  const Catalog coordination = catalogOf({tool("custom_coord", "Agent Coordination"), tool("health_check")});
  EXPECT_EQ(ToolCatalogue::groupedTools(coordination, "release"), (std::vector<Group>{{"Router Core", {"health_check"}}}));
  // An empty catalog yields no groups at all, not empty placeholder groups.
  EXPECT_TRUE(ToolCatalogue::groupedTools({}, "dev").empty());
}

TEST(ToolCatalogueTest, UnlistedCategoriesSortCaseInsensitivelyThenByCodePoint) {
  // TBX Export is a known category and sorts first; the other four are unlisted.
  const Catalog catalog =
      catalogOf({tool("a", "beta"), tool("b", "Alpha"), tool("c", "alpha"), tool("d", "Gamma"), tool("e", "TBX Export")});
  std::vector<std::string> order;
  for (const auto& [category, tools] : ToolCatalogue::groupedTools(catalog, "dev")) order.push_back(category);
  // Unlisted categories follow the known ones, compared case-insensitively, with ties broken by
  // code point. So "Alpha" (U+0041 first) comes before "alpha" (U+0061), and both come before
  // "beta" and "Gamma".
  EXPECT_EQ(order, (std::vector<std::string>{"TBX Export", "Alpha", "alpha", "beta", "Gamma"}));
}

// The daemon's rule: by the tool's name, the providers' grouped tools included, whatever
// group the catalog gives it.
TEST(ToolCatalogueTest, AvailabilityAndHintsLookBelowTheInstallRoot) {
  test::TempDir root("catalogue");
  // The Bookends bundle sits in a Setapp subfolder, so that location also counts as installed.
  std::filesystem::create_directories(root / "Applications/Setapp/Bookends.app");

  EXPECT_TRUE(ToolCatalogue::isToolAvailable("bookends", root.path()));
  EXPECT_EQ(ToolCatalogue::unavailableReason("bookends", root.path()), std::nullopt);
  EXPECT_EQ(ToolCatalogue::groupHint("Bookends", root.path()), "Bookends detected.");

  EXPECT_FALSE(ToolCatalogue::isToolAvailable("devonthink", root.path()));
  // "search" names no application, yet it is unavailable because it is looked up as one of
  // DEVONthink's tools.
  EXPECT_FALSE(ToolCatalogue::isToolAvailable("search", root.path()));  // a DEVONthink tool's name
  EXPECT_EQ(ToolCatalogue::unavailableReason("devonthink", root.path()), "DEVONthink.app not installed");
  EXPECT_EQ(ToolCatalogue::groupHint("DEVONthink", root.path()), "Install DEVONthink.app to enable these tools.");
  EXPECT_EQ(ToolCatalogue::unavailableReason("omnifocus", root.path()), "OmniFocus.app not installed");
  // The folder is created after the first query and the next call sees it, so the results are not
  // cached.
  std::filesystem::create_directories(root / "Applications/OmniFocus.app");  // consulted on every call
  EXPECT_TRUE(ToolCatalogue::isToolAvailable("omnifocus", root.path()));

  // mail needs no bundle below the root to count as available.
  EXPECT_TRUE(ToolCatalogue::isToolAvailable("mail", root.path()));
  // dt_search stays available even though DEVONthink is missing, since it is not one of that
  // application's listed tools.
  EXPECT_TRUE(ToolCatalogue::isToolAvailable("dt_search", root.path()));  // no application's tool
  EXPECT_EQ(ToolCatalogue::groupHint("Apple Apps: Messages", root.path()),
            "Send and read messages. Requires Automation + Full Disk Access permissions.");
  // Router Core has no hint, so the result is nullopt rather than an empty string.
  EXPECT_EQ(ToolCatalogue::groupHint("Router Core", root.path()), std::nullopt);
  // All three Tinderbox categories share one hint text.
  for (const char* category : {"TBX Export", "Tinderbox Core", "Tinderbox"}) {
    EXPECT_EQ(ToolCatalogue::groupHint(category, root.path()),
              "Requires Tinderbox app access plus macOS Automation permission.")
        << category;
  }
}

}  // namespace
}  // namespace qd
