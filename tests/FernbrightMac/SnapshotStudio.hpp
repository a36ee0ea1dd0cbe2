#pragma once
// What every picture test shares: the app's theme installed, pulses held still, the language kept out of
// the stored settings, no settings left by earlier tests, the folder the pictures go to, and the three
// looks a screen is pictured in.

#include "FernbrightMac/Core/Localizer.hpp"
#include "FernbrightMac/Views/Pulse.hpp"
#include "FernbrightMac/Views/Theme.hpp"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QSettings>

namespace fb::testing_app {

/// Readies the app for pictures and gives the folder they go to: FB_SNAPSHOT_DIR, else snapshots/ beside
/// the test program's folder (the build's, never the kept pictures'); made.
inline QDir snapshotStudio() {
    Theme::shared().install();
    PulseClock::shared().setReduceMotion(true);
    // A text caret that blinks would be drawn or not as the grab's moment falls.
    QApplication::setCursorFlashTime(0);
    Localizer::shared().persists = false;
    // Column widths and folds stored by earlier tests of the same run would change the pictures.
    QSettings().clear();
    QDir folder(qEnvironmentVariable("FB_SNAPSHOT_DIR", QCoreApplication::applicationDirPath() +
                                                            QStringLiteral("/../snapshots")));
    folder.mkpath(".");
    return folder;
}

struct Look {
    const char* name;
    Appearance appearance;
    AppLanguage language;
};

inline constexpr Look looks[] = {
    {"light-en", Appearance::light, AppLanguage::english},
    {"dark-en", Appearance::dark, AppLanguage::english},
    {"light-ja", Appearance::light, AppLanguage::japanese},
};

/// Runs `picture` once in each look, with its language and appearance set; English and the system's
/// appearance after.
template <class Picture> void inEachLook(const Picture& picture) {
    for (const auto& look : looks) {
        Localizer::shared().setLanguage(look.language);
        Theme::shared().setAppearance(look.appearance);
        picture(look);
    }
    Localizer::shared().setLanguage(AppLanguage::english);
    Theme::shared().setAppearance(Appearance::system);
}

} // namespace fb::testing_app
