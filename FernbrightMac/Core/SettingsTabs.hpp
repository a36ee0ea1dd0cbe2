#pragma once
// The settings window's five tabs, their titles and symbols, and the window's size on each.

#include "FBCore/Enum.hpp"
#include "Layout.hpp"
#include "Loc.hpp"

#include <optional>
#include <string_view>

namespace fb {

FB_ENUM(SettingsTab, general, agents, projects, phone, host)

/// "General", "Agents", "Projects", "Phone", "Host".
Loc tabTitle(SettingsTab tab);
/// "gearshape", "cpu", "folder", "iphone", "server.rack".
std::string_view tabSymbol(SettingsTab tab);

/// 600 wide; `height` when given, else 640 high on Agents and 580 on every other tab.
Size settingsSize(SettingsTab tab, std::optional<double> height = std::nullopt);

} // namespace fb
