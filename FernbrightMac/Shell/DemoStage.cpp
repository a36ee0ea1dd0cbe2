#include "DemoStage.hpp"

#include "FernbrightMac/Views/Pulse.hpp"

#include "FBCore/HostError.hpp"

#include <QApplication>
#include <QDir>
#include <QSettings>

namespace fb {

const std::vector<std::string>& DemoStage::phoneAddresses() {
    // A documentation-range address (RFC 5737): never a real host's.
    static const std::vector<std::string> addresses = {"studio.local", "192.0.2.24"};
    return addresses;
}

void DemoStage::prepareProcess() {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // One scale for the whole picture set: what the desktop asks of screens and fonts does not count.
    for (const char* name : {"QT_SCREEN_SCALE_FACTORS", "QT_AUTO_SCREEN_SCALE_FACTOR", "QT_FONT_DPI"})
        qunsetenv(name);
    if (qEnvironmentVariableIsEmpty("QT_SCALE_FACTOR")) qputenv("QT_SCALE_FACTOR", "1");
}

DemoStage::DemoStage() : folder(QDir::temp().filePath("fernbright-demo-XXXXXX")) {
    if (!folder.isValid())
        throw HostError("Could not make a temporary folder for the screenshots: " +
                        folder.errorString().toStdString());
    // Every QSettings of the app reads and writes a file of this run's own, starting empty.
    const QString preferences = folder.filePath("settings");
    for (auto format : {QSettings::NativeFormat, QSettings::IniFormat})
        for (auto scope : {QSettings::UserScope, QSettings::SystemScope})
            QSettings::setPath(format, scope, preferences);
    PulseClock::shared().setReduceMotion(true);
    // A caret that blinks would be drawn or not by chance.
    QApplication::setCursorFlashTime(0);
}

std::filesystem::path DemoStage::dataDirectory() const {
    return folder.filePath("Host").toStdString();
}

void DemoStage::standIn(EngineOptions& options) {
    options.phoneAddress = asio::ip::address_v4::loopback();
    options.phoneAddresses = phoneAddresses();
    options.computerName = computerName;
}

} // namespace fb
