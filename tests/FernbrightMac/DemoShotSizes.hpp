#pragma once
// The size of each of the walk's pictures in points: views drawn alone at their own, every other picture
// the main window.

#include <QSize>

#include <map>
#include <string>

namespace fb::testing_app {

inline QSize demoShotSize(const std::string& name) {
    static const std::map<std::string, QSize> drawnAlone = {
        {"a-menu-bar", {340, 430}},          {"b-settings", {600, 580}},
        {"b2-settings-agents", {600, 2100}}, {"b3-settings-agents-pro", {600, 2700}},
        {"c-onboarding", {860, 540}},        {"d-combine", {480, 300}},
        {"p1-phone-settings", {600, 700}},   {"p2-pairing-code", {580, 240}},
        {"p3-pairing-request", {580, 240}},  {"b4-settings-usage", {600, 2100}},
        {"m1-mine-setup", {760, 560}},
    };
    const auto found = drawnAlone.find(name);
    return found != drawnAlone.end() ? found->second : QSize(1180, 780);
}

} // namespace fb::testing_app
