#include "Containers.hpp"

#include "Panel.hpp"
#include "Theme.hpp"

#include <QLayout>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace fb {

void fitWindowToContent(QWidget& window) {
    // A child's layout tells its parent of a change only once its posted request is handled, so the
    // window would keep the old size hints: each is brought up to date now, the innermost first.
    const auto children = window.findChildren<QWidget*>();
    for (auto child = children.rbegin(); child != children.rend(); ++child)
        if (auto* layout = (*child)->layout()) layout->activate();
    if (auto* layout = window.layout()) layout->activate();
    window.adjustSize();
}

QWidget* maybeScroll(bool on, QWidget* content) {
    if (!on) return content;
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setWidget(content);
    return scroll;
}

QScrollArea* plainScrollArea() {
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // No Tab stop that shows nothing: the wheel and the scroll bar scroll it.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setStyleSheet("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"
                          "QScrollBar:vertical { background: transparent; width: 8px; margin: 0; }"
                          "QScrollBar::handle:vertical { background: palette(dark); border-radius: 3px;"
                          " min-height: 24px; margin: 0 2px 0 0; }"
                          "QScrollBar::add-line, QScrollBar::sub-line { height: 0; }"
                          "QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }");
    return scroll;
}

} // namespace fb
