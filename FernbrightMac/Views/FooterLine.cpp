/*
 * Draws a status row from a FooterView: a painted dot, a line of text and two buttons. render()
 * stores the view and sets what needs no translation, then hands over to retranslate() for the
 * words, which a language change also calls on its own. Clicks leave through the onPause and
 * onSettings callbacks, which may be empty.
 */
#include "FooterLine.hpp"

#include "Inks.hpp"
#include "StyledText.hpp"
#include "SymbolButton.hpp"
#include "Text.hpp"
#include "Theme.hpp"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>

namespace fb {

StatusDot::StatusDot(int size, QWidget* parent) : QWidget(parent) {
    setFixedSize(size, size);
}

void StatusDot::setInk(Ink ink) {
    // An unchanged ink schedules no repaint.
    if (ink == ink_) return;
    ink_ = ink;
    update();
}

void StatusDot::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(inkColor(ink_));
    painter.drawEllipse(QRectF(rect()));
}

FooterLine::FooterLine(QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(Space::xxl, 0, Space::xxl, Space::xl);
    row->setSpacing(Space::s);
    dot_ = new StatusDot;
    // Two lines where one is too short (a long translation), never cut.
    line_ = new StyledText;
    line_->setSelectable(false);
    line_->setMaxLines(2);
    pause_ = new SymbolButton("pause.fill", 11);
    settings_ = new SymbolButton("gearshape", 13);
    row->addWidget(dot_);
    // The stretch of 1 gives the text all spare width, which keeps both buttons at the right edge.
    row->addWidget(line_, 1, Qt::AlignVCenter);
    row->addWidget(pause_);
    row->addWidget(settings_);
    setFixedHeight(44 + 16);
    connect(pause_, &QAbstractButton::clicked, this, [this] {
        // A click counts only while the last view has a pause part and a callback is set; calling
        // an empty std::function would throw.
        if (view_ && view_->pause && onPause) onPause();
    });
    connect(settings_, &QAbstractButton::clicked, this, [this] {
        if (onSettings) onSettings();
    });
}

void FooterLine::render(const FooterView& view) {
    // Before the first render view_ is empty and equals no view, so the first call gets through.
    if (view_ == view) return;
    view_ = view;
    dot_->setInk(view.dot);
    pause_->setVisible(view.pause.has_value());
    if (view.pause) {
        pause_->setSymbol(view.pause->symbol);
        pause_->setEnabled(view.pause->enabled);
    }
    retranslate();
}

QString FooterLine::line() const {
    return line_->text();
}

void FooterLine::retranslate() {
    settings_->setAccessibleName(qs(fb::tr("Settings")));
    // The settings button's name needs no view, so it is set before this return.
    if (!view_) return;
    line_->setPlain(qs(fb::tr(view_->line)), Theme::shared().font(TextSize::label), Ink::secondary);
    if (view_->pause) {
        pause_->setToolTip(qs(fb::tr(view_->pause->help)));
        pause_->setAccessibleName(qs(fb::tr(view_->pause->accessibility)));
    }
}

void FooterLine::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) retranslate();
    QWidget::changeEvent(event);
}

} // namespace fb
