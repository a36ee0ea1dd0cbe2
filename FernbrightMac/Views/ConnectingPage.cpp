/*
 * Centres a busy bar and one line of text, and sets that text through `render`, both at
 * construction and when the language changes.
 */
#include "ConnectingPage.hpp"

#include "FernbrightMac/Core/Localizer.hpp"
#include "PageParts.hpp"
#include "Text.hpp"
#include "Theme.hpp"

#include <QEvent>
#include <QLabel>
#include <QPalette>
#include <QProgressBar>
#include <QVBoxLayout>

namespace fb {

ConnectingPage::ConnectingPage(QWidget* parent) : QWidget(parent) {
    auto* stack = new QVBoxLayout(this);
    stack->addStretch(1);
    auto* spinner = new QProgressBar;
    // Equal minimum and maximum of 0 make QProgressBar show a busy indicator instead of a share of
    // work done.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedWidth(160);
    label_ = centredLabel(TextSize::body, QFont::Normal, 0);
    label_->setForegroundRole(QPalette::PlaceholderText);
    stack->addWidget(spinner, 0, Qt::AlignHCenter);
    addCentred(stack, label_);
    stack->addStretch(1);
    // The label is built without its text, so this call has to come after it.
    render();
}

void ConnectingPage::render() {
    label_->setText(qs(fb::tr("Connecting to the Host…")));
}

void ConnectingPage::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) render();
    QWidget::changeEvent(event);
}

} // namespace fb
