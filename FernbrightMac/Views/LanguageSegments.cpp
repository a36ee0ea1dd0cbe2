/*
 * Draws one segment per language in a single widget and passes a click on to the localizer.
 * `segmentRect` is the only source of the segments' geometry, so painting and hit testing agree.
 * The pointer's segment is kept in `hovered_`, while the current language is read from the
 * localizer at each paint and not stored here. `render` refreshes the translated name and tooltip,
 * at construction and on each language change event.
 */
#include "LanguageSegments.hpp"

#include "FernbrightMac/Core/Localizer.hpp"
#include "Panel.hpp"
#include "Text.hpp"
#include "Theme.hpp"

#include <QEvent>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>

#include <cmath>

namespace fb {

namespace {

QFont segmentFont(bool current) {
    return Theme::shared().font(TextSize::label, current ? QFont::Medium : QFont::Normal);
}

} // namespace

LanguageSegments::LanguageSegments(Localizer& localizer, bool longLabels, QWidget* parent)
    : QWidget(parent), localizer_(localizer), long_(longLabels) {
    setFixedHeight(28);
    // Without tracking, Qt sends move events only while a button is held, and hovering would go
    // unnoticed.
    setMouseTracking(true);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    render();
}

QString LanguageSegments::label(AppLanguage language) const {
    return qs(long_ ? longLabel(language) : shortLabel(language));
}

// Each label is measured in the current segment's heavier font, so choosing another language does
// not change the size. With three languages and a widest label of 41.3, the width is 62 × 3 = 186.
QSize LanguageSegments::sizeHint() const {
    double widest = 0;
    for (auto language : allLanguages)
        widest = std::max(widest, QFontMetricsF(segmentFont(true)).horizontalAdvance(label(language)));
    return {int(std::ceil(widest + 20)) * int(allLanguages.size()), 28};
}

// Both edges come from the same formula, so one segment ends where the next begins and rounding
// leaves no gap: a width of 100 splits into 33, 33 and 34. The enumerators have to count up from 0
// for this.
QRect LanguageSegments::segmentRect(AppLanguage language) const {
    int index = int(language), n = int(allLanguages.size());
    int left = width() * index / n, right = width() * (index + 1) / n;
    return {left, 0, right - left, height()};
}

std::optional<AppLanguage> LanguageSegments::segmentAt(QPoint point) const {
    for (auto language : allLanguages)
        if (segmentRect(language).contains(point)) return language;
    return std::nullopt;
}

void LanguageSegments::enter(AppLanguage language) {
    hovered_ = language;
    update();
}

void LanguageSegments::leave(AppLanguage language) {
    // Entering a neighbour first is not undone.
    if (hovered_ == language) hovered_.reset();
    update();
}

// Acts only when the segment changes, so moving within one does not repaint. Going straight to a
// neighbour needs no `leave`, since `enter` overwrites `hovered_`.
void LanguageSegments::mouseMoveEvent(QMouseEvent* event) {
    auto now = segmentAt(event->position().toPoint());
    if (now != hovered_) {
        if (now)
            enter(*now);
        else if (hovered_)
            leave(*hovered_);
    }
    QWidget::mouseMoveEvent(event);
}

void LanguageSegments::leaveEvent(QEvent* event) {
    if (hovered_) leave(*hovered_);
    QWidget::leaveEvent(event);
}

// The segment under the pointer at release is the one chosen; a release outside them all changes
// nothing.
void LanguageSegments::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        if (auto language = segmentAt(event->position().toPoint())) localizer_.setLanguage(*language);
    QWidget::mouseReleaseEvent(event);
}

void LanguageSegments::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) render();
    QWidget::changeEvent(event);
}

void LanguageSegments::render() {
    setAccessibleName(qs(localizer_.tr(Loc("Language"))));
    setToolTip(qs(localizer_.tr(Loc("The language Fern Bright is shown in"))));
    update();
}

void LanguageSegments::paintEvent(QPaintEvent*) {
    const auto& theme = Theme::shared();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    auto shape = roundedInside(rect(), 8);
    // Cuts the square fills of the outer segments to the rounded corners.
    painter.setClipPath(shape);
    for (auto language : allLanguages) {
        bool current = localizer_.language() == language;
        auto area = segmentRect(language);
        if (current)
            painter.fillRect(area, theme.color(Palette::selected));
        else if (hovered_ == language)
            painter.fillRect(area, theme.color(Palette::hover));
        painter.setFont(segmentFont(current));
        painter.setPen(current ? theme.primaryText() : theme.secondaryText());
        painter.drawText(area, Qt::AlignCenter, label(language));
    }
    // The clip has to go before the border is drawn, or it would cut into the line along the edge.
    painter.setClipping(false);
    paintPanel(painter, rect(), 8, QColor(), theme.color(Palette::line));
}

} // namespace fb
