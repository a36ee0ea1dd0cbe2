/*
 * Maps each settings tab to its title, symbol and window size, with no state of its own.
 */
#include "SettingsTabs.hpp"

namespace fb {

Loc tabTitle(SettingsTab tab) {
    switch (tab) {
    case SettingsTab::general:
        return "General";
    case SettingsTab::agents:
        return "Agents";
    case SettingsTab::projects:
        return "Projects";
    case SettingsTab::phone:
        return "Phone";
    // Host leaves the switch for the return below it, so the function has a result on every path.
    case SettingsTab::host:
        break;
    }
    return "Host";
}

std::string_view tabSymbol(SettingsTab tab) {
    switch (tab) {
    case SettingsTab::general:
        return "gearshape";
    case SettingsTab::agents:
        return "cpu";
    case SettingsTab::projects:
        return "folder";
    case SettingsTab::phone:
        return "iphone";
    case SettingsTab::host:
        break;
    }
    return "server.rack";
}

Size settingsSize(SettingsTab tab, std::optional<double> height) {
    // A given height wins on every tab, Agents included; the width stays the same.
    if (height) return {600, *height};
    return {600, tab == SettingsTab::agents ? 640.0 : 580.0};
}

} // namespace fb
