// Renders the main window offscreen in the light and dark appearances and in each language, into PNG
// files under the build folder, for people to look at.
#include "FernbrightMac/Core/Localizer.hpp"
#include "FernbrightMac/Views/MainWindow.hpp"
#include "FernbrightMac/Views/Theme.hpp"

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QTest>

#include <gtest/gtest.h>

namespace fb {
namespace {

TEST(Snapshots, MainWindowInEachAppearanceAndLanguage) {
    auto& theme = Theme::shared();
    theme.install();
    theme.reduceMotion = true;
    auto& localizer = Localizer::shared();
    localizer.persists = false;
    QDir folder(qEnvironmentVariable("FB_SNAPSHOT_DIR", QDir::current().filePath("snapshots")));
    ASSERT_TRUE(folder.mkpath("."));
    struct Case {
        const char* name;
        Appearance appearance;
        AppLanguage language;
        QSize size;
    };
    const Case cases[] = {
        {"light-en", Appearance::light, AppLanguage::english, {1000, 1500}},
        {"dark-en", Appearance::dark, AppLanguage::english, {1000, 1500}},
        {"light-ja", Appearance::light, AppLanguage::japanese, {1000, 1500}},
        {"light-ko", Appearance::light, AppLanguage::korean, {1000, 1500}},
        {"dark-ko", Appearance::dark, AppLanguage::korean, {1000, 1500}},
        {"narrow-ja", Appearance::light, AppLanguage::japanese, {600, 1700}},
    };
    for (const auto& c : cases) {
        localizer.setLanguage(c.language);
        theme.setAppearance(c.appearance);
        MainWindow window;
        window.resize(c.size);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        QApplication::processEvents();
        auto image = window.grab().toImage();
        EXPECT_EQ(image.size(), c.size) << c.name;
        EXPECT_TRUE(image.save(folder.filePath(QString("%1.png").arg(c.name)))) << c.name;
    }
    localizer.setLanguage(AppLanguage::english);
    theme.setAppearance(Appearance::system);
}

} // namespace
} // namespace fb
