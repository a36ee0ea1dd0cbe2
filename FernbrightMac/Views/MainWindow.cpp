#include "MainWindow.hpp"

#include "Buttons.hpp"
#include "FernbrightMac/Core/Localizer.hpp"
#include "Gallery.hpp"
#include "LanguageControls.hpp"
#include "Text.hpp"

#include <QEvent>
#include <QHBoxLayout>
#include <QToolBar>

namespace fb {

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
    setWindowTitle("Fern Bright");
    resize(1000, 760);
    auto* toolbar = addToolBar("main");
    toolbar->setMovable(false);
    toolbar->setFloatable(false);
    auto* bar = new QWidget;
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(8, 4, 8, 4);
    auto* sidebar = new KitButton(KitButton::Style::quiet, {}, "sidebar.left");
    sidebar->setSquare(true);
    row->addWidget(sidebar);
    row->addStretch(1);
    auto* segments = new LanguageSegments(Localizer::shared());
    segments->setFixedWidth(200);
    row->addWidget(segments);
    toolbar->addWidget(bar);
    setCentralWidget(makeGallery());
}

void MainWindow::changeEvent(QEvent* event) {
    // Texts and the CJK face follow the language: the content is made again.
    if (event->type() == QEvent::LanguageChange) setCentralWidget(makeGallery());
    QMainWindow::changeEvent(event);
}

} // namespace fb
