#pragma once
// The size of each of the walk's pictures in points: views drawn alone at least at their own (more where
// the view needs it, as a longer language may), every other picture the main window.

#include <QSize>

#include <map>
#include <string>

namespace fb::testing_app {

inline QSize demoShotSize(const std::string& name) {
    static const std::map<std::string, QSize> alone = {
        {"a-menu-bar", {340, 430}},          {"b-settings", {600, 580}},
        {"b2-settings-agents", {600, 2100}}, {"b3-settings-agents-pro", {600, 2700}},
        {"c-onboarding", {860, 540}},        {"d-combine", {480, 300}},
        {"p1-phone-settings", {600, 700}},   {"p2-pairing-code", {580, 240}},
        {"p3-pairing-request", {580, 240}},  {"b4-settings-usage", {600, 2100}},
        {"m1-mine-setup", {760, 560}},
    };
    const auto found = alone.find(name);
    return found != alone.end() ? found->second : QSize(1180, 780);
}

/// Whether a view is drawn alone, so that its picture may grow to show all of it.
inline bool drawnAlone(const std::string& name) {
    return demoShotSize(name) != QSize(1180, 780);
}

/// Whether a picture has the size its shot asks for: a window shot exactly, a view at least.
inline bool hasShotSize(const std::string& name, QSize picture, qreal scale = 1) {
    const QSize least = demoShotSize(name) * scale;
    return drawnAlone(name) ? picture.expandedTo(least) == picture : picture == least;
}

} // namespace fb::testing_app
