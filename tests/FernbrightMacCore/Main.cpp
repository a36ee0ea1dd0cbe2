// Runs the app's plain logic without an application object, with the settings in a temporary folder.
#include <QCoreApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
    qputenv("HOME", home.path().toUtf8());
    QCoreApplication::setOrganizationName("FernBrightTests");
    QCoreApplication::setApplicationName("FernbrightMacCoreTests");
    return RUN_ALL_TESTS();
}
