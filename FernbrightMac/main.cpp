// The desktop app's entry: the application object, the theme and the main window.
#include "Views/MainWindow.hpp"
#include "Views/Theme.hpp"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setOrganizationName("Fern Bright");
    QApplication::setApplicationName("FernbrightMac");
    fb::Theme::shared().install();
    fb::MainWindow window;
    window.show();
    return QApplication::exec();
}
