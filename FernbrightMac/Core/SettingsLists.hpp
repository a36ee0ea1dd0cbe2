#pragma once
// How the Agents pane's list fields read and write their lists: extra arguments, model ids and hosts.

#include "FBCore/HostSettings.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace fb::SettingsLists {

/// The arguments with one space between them.
std::string argumentsText(const std::vector<std::string>& arguments);
/// Split at spaces (U+0020) alone; runs of them make no empty argument. There is no quoting.
std::vector<std::string> arguments(std::string_view text);

/// The entries joined with ", ": model ids and hosts read this way.
std::string listText(const std::vector<std::string>& entries);
/// Split at "," and line breaks, each piece trimmed of spaces and tabs, empty pieces dropped; repeats kept.
std::vector<std::string> models(std::string_view text);
/// Split at ",", line breaks and spaces, trimmed, empty pieces dropped and exact repeats too; kept as typed.
std::vector<std::string> hosts(std::string_view text);

/// Every non-empty hosts list as bare lower-case hosts: invalid entries and repeats dropped, the first kept.
void tidyHosts(HostSettings& settings);

} // namespace fb::SettingsLists
