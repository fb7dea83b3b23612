#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "daemon/utilities/json.h"

namespace qd {

// Answers, from a tool's name alone (plus its arguments for the capability), whether the
// application behind it is installed, which application category it belongs to, and
// whether a call reads or writes. Nothing is cached: the install check looks at the file
// system on every call.
namespace ToolAvailability {

using NameSet = std::set<std::string_view, std::less<>>;

const NameSet& bookendsTools();    // 12
const NameSet& omnifocusTools();   // 10
const NameSet& devonThinkTools();  // 28
const NameSet& appleTools();       // 7
const NameSet& atbrefTools();      // 11
const NameSet& timeTools();        // 2
const NameSet& routerTools();      // 11

// Install checks look for an application's bundle paths below this folder. The paths are
// the macOS ones ("Applications/Bookends.app", ...) kept relative, so on Linux an
// application counts as installed when an installation (or a test) puts them under the
// root. The process-wide root is TINDERBOX_INSTALL_ROOT when the environment names one,
// else "/", until setInstallRoot replaces it.
std::filesystem::path installRoot();
void setInstallRoot(std::filesystem::path root);

bool isBookendsInstalled(const std::filesystem::path& root = installRoot());
bool isOmniFocusInstalled(const std::filesystem::path& root = installRoot());
bool isDevonThinkInstalled(const std::filesystem::path& root = installRoot());

// The category of a tool that needs an application: "bookends", "omnifocus" or
// "devonthink" for the tool its provider offers (whose operations clients call as tools of
// their own, "omnifocus_add_task"), for those names, and for the names of the three sets
// above; none for every other tool.
std::optional<std::string_view> applicationCategory(std::string_view toolName);
// The application that category needs: "Bookends", "OmniFocus" or "DEVONthink"; none for
// every other tool.
// The daemon (what it offers) and the settings window (what it lets the user switch) both
// judge by this.
std::optional<std::string_view> requiredApplication(std::string_view toolName);
// Whether that application ("Bookends", "OmniFocus", "DEVONthink") is installed; true for
// any other name.
bool isApplicationInstalled(std::string_view application, const std::filesystem::path& root = installRoot());

// A tool is available when the application it needs, if any, is installed.
bool isAvailable(std::string_view toolName, const std::filesystem::path& root = installRoot());

// applicationCategory when the tool has one, else "apple", "atbref", "time", "router", else
// "tinderbox" (the Tinderbox tools and everything no set names).
std::string appCategory(std::string_view toolName);

// "read", "write" or "readwrite" for a call of the tool with these arguments (a JSON
// object; anything else counts as no arguments). The "operation" argument, when it is a
// string, is compared lower-cased.
std::string capability(std::string_view toolName, const Json& arguments = Json::object());

}  // namespace ToolAvailability
}  // namespace qd
