#include "FernbrightMac/Core/PanelPlacement.hpp"

#include <gtest/gtest.h>

// The tray panel beside its icon, whichever screen edge the tray sits on, and never cut by the screen.

namespace fb {
namespace {

TEST(PanelPlacement, BesideTheIconAndInsideTheAvailableArea) {
    const QSize panel(340, 500);
    struct Case {
        const char* name;
        QRect icon;
        QRect available;
        QPoint placed;
        QRect screen{0, 0, 1920, 1080};
    };
    const Case cases[] = {
        // A bar 32 high along the top: below the icon, its right edge at the screen's.
        {"top right", {1880, 4, 24, 24}, {0, 32, 1920, 1048}, {1580, 32}},
        {"top left", {4, 4, 24, 24}, {0, 32, 1920, 1048}, {0, 32}},
        {"top middle", {948, 4, 24, 24}, {0, 32, 1920, 1048}, {789, 32}},
        // A bar along the bottom: above the icon.
        {"bottom right", {1880, 1052, 24, 24}, {0, 0, 1920, 1048}, {1580, 548}},
        {"bottom left", {4, 1052, 24, 24}, {0, 0, 1920, 1048}, {0, 548}},
        // Vertical bars: beside the icon, centred on it, pushed down from the top when it is high up.
        {"left", {4, 500, 24, 24}, {32, 0, 1888, 1080}, {32, 261}},
        {"left, high up", {4, 10, 24, 24}, {32, 0, 1888, 1080}, {32, 0}},
        {"right", {1892, 500, 24, 24}, {0, 0, 1888, 1080}, {1548, 261}},
        {"right, low down", {1892, 1050, 24, 24}, {0, 0, 1888, 1080}, {1548, 580}},
        // A tray that reserves no strip: the nearest edge.
        {"bottom, over the windows", {948, 1052, 24, 24}, {0, 0, 1920, 1080}, {789, 548}},
        {"left, over the windows", {4, 500, 24, 24}, {0, 0, 1920, 1080}, {32, 261}},
        // A second screen to the right of the first, its tray at the bottom.
        {"second screen", {3800, 1052, 24, 24}, {1920, 0, 1920, 1048}, {3500, 548}, {1920, 0, 1920, 1080}},
    };
    for (const auto& c : cases) {
        const QPoint placed = panelPlacement(c.icon, panel, c.screen, c.available);
        EXPECT_EQ(placed, c.placed) << c.name;
        const QRect rect(placed, panel);
        EXPECT_TRUE(c.available.contains(rect)) << c.name;
        EXPECT_FALSE(rect.intersects(c.icon)) << c.name;
    }
}

TEST(PanelPlacement, APanelTallerThanTheScreenStartsAtItsTop) {
    const QPoint placed =
        panelPlacement({1880, 1052, 24, 24}, {340, 1200}, {0, 0, 1920, 1080}, {0, 0, 1920, 1048});
    EXPECT_EQ(placed, QPoint(1580, 0));
}

} // namespace
} // namespace fb
