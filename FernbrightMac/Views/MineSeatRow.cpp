/*
 * The row is a button that paints its own texts; only the live dot is a child widget. `render`
 * stores the view and asks for a repaint, and `paintEvent` works inwards from the right edge:
 * chevron, then budget, and what is left goes to the agent and the state. `sizeHint` uses the same
 * padding, line height and gap as `paintEvent`, so these must change together.
 */
#include "MineSeatRow.hpp"

#include "Inks.hpp"
#include "Pulse.hpp"
#include "Text.hpp"
#include "Theme.hpp"

#include <QEnterEvent>
#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace fb {

namespace {

/// The row's padding, the name's column and the gap between the row's parts.
constexpr double padX = Space::xl, padY = Space::m, nameWidth = 72, gap = Space::l;

QFont nameFont() {
    return Theme::shared().font(TextSize::body, QFont::Medium);
}
QFont lineFont() {
    return Theme::shared().font(TextSize::label);
}
QFont budgetFont() {
    return Theme::shared().font(TextSize::small, QFont::Normal, true);
}
QFont chevronFont() {
    return Theme::shared().symbolFont(9, QFont::DemiBold);
}

/// A 6 × 6 accent dot.
class Dot : public QWidget {
public:
    Dot() { setFixedSize(6, 6); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Theme::shared().color(Palette::accent));
        painter.drawEllipse(rect());
    }
};

} // namespace

MineSeatRow::MineSeatRow(std::function<void(const UUID&)> open, QWidget* parent) : QAbstractButton(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    dot_ = new Dot;
    dot_->setParent(this);
    pulse_ = Pulse::on(dot_);
    // The task is read at the time of the click, so a row rendered again opens the task it shows
    // now.
    connect(this, &QAbstractButton::clicked, this, [this, open = std::move(open)] {
        if (view_.task) open(*view_.task);
    });
}

void MineSeatRow::render(const SeatRowView& view) {
    // A view with an empty name is never skipped. Otherwise a first view equal to the
    // default-constructed `view_` would leave the enabled state, cursor and dot unset.
    if (view == view_ && !view_.name.empty()) return;
    view_ = view;
    setEnabled(view.task.has_value());
    setCursor(view.task ? Qt::PointingHandCursor : Qt::ArrowCursor);
    setPlainToolTip(this, qs(view.help));
    setAccessibleName(qs(view.accessibility));
    dot_->setVisible(view.live);
    pulse_->setActive(view.live);
    update();
}

QSize MineSeatRow::sizeHint() const {
    const double line = QFontMetricsF(lineFont()).height();
    return {400, int(std::ceil(padY + line + 3 + line + padY))};
}

void MineSeatRow::enterEvent(QEnterEvent* event) {
    hovering_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void MineSeatRow::leaveEvent(QEvent* event) {
    hovering_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void MineSeatRow::paintEvent(QPaintEvent*) {
    const auto& theme = Theme::shared();
    QPainter painter(this);
    if (hovering_ && view_.task) painter.fillRect(rect(), theme.color(Palette::hover));
    const QFontMetricsF lines(lineFont());
    // Text drawn at a point sits with its baseline there, so the ascent is added to the top of
    // each line.
    const double top = padY, first = top + lines.ascent();
    const double second = top + lines.height() + 3 + lines.ascent();

    painter.setFont(nameFont());
    painter.setPen(theme.primaryText());
    painter.drawText(QPointF(padX, first),
                     QFontMetricsF(nameFont()).elidedText(qs(view_.name), Qt::ElideRight, nameWidth));

    double end = width() - padX;
    painter.setFont(chevronFont());
    const auto chevron = symbolText("chevron.right");
    const double chevronWidth = QFontMetricsF(chevronFont()).horizontalAdvance(chevron);
    if (view_.task) {
        painter.setPen(inkColor(Ink::tertiary));
        painter.drawText(QRectF(end - chevronWidth, 0, chevronWidth + 1, height()), Qt::AlignVCenter,
                         chevron);
    }
    // The chevron's width is taken off even when there is no task and it is not drawn, which keeps
    // the budgets of all rows in one column.
    end -= chevronWidth + gap;
    // The budget ends at `end` and then moves it left by its width and a gap. An empty one takes
    // no room, so the agent and state can run further.
    if (!view_.budget.empty()) {
        painter.setFont(budgetFont());
        painter.setPen(inkColor(view_.benched ? Ink::warn : Ink::secondary));
        const auto budget = qs(view_.budget);
        const double w = QFontMetricsF(budgetFont()).horizontalAdvance(budget);
        painter.drawText(QPointF(end - w, first), budget);
        end -= w + gap;
    }

    const double x = padX + nameWidth + gap;
    // In a very narrow row `end` can lie left of `x`; the room is then 0, not negative.
    const double room = std::max(end - x, 0.0);
    painter.setFont(lineFont());
    painter.setPen(theme.primaryText());
    painter.drawText(QPointF(x, first), lines.elidedText(qs(view_.agent), Qt::ElideMiddle, room));
    double stateX = x;
    if (view_.live) {
        // The dot is centred in the ascent and lowered by 1: with an ascent of 12 its top is at
        // `second` - 12 + 3 + 1, which is 8 above the baseline.
        dot_->move(int(x), int(second - lines.ascent() + (lines.ascent() - 6) / 2 + 1));
        // The state text starts after the dot's 6 and a gap of 6.
        stateX += 6 + 6;
    }
    // A primary state is drawn in the secondary ink, below the agent's primary text; other inks
    // are kept.
    painter.setPen(inkColor(view_.stateInk == Ink::primary ? Ink::secondary : view_.stateInk));
    painter.drawText(QPointF(stateX, second),
                     lines.elidedText(qs(view_.state), Qt::ElideRight, std::max(end - stateX, 0.0)));
}

} // namespace fb
