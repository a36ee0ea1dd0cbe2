#include "MainWindow.hpp"

namespace fb {

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
    setWindowTitle("Fern Bright");
    resize(1000, 760);
}

} // namespace fb
