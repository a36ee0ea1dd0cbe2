/*
 * Provides two kinds of row. The seat row is a button painted by hand from fixed measures, and a
 * click selects its task in the model; the report row is put together from child widgets and
 * switches between a compact line and a full block. Both keep the last view given to present() and
 * return early when an equal one comes, so presenting an unchanged row again costs little.
 */
#include "MineGroupRows.hpp"

#include "ElidedLabel.hpp"
#include "FernbrightMac/Core/Format.hpp"
#include "Inks.hpp"
#include "LinkButton.hpp"
#include "Pulse.hpp"
#include "StyledText.hpp"
#include "Text.hpp"
#include "Theme.hpp"

#include <QEnterEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>

namespace fb {

namespace {

// Shared by sizeHint() and paintEvent(). The name's column runs from 16 to 88, and the agent and
// state texts start at 16 + 72 + 12 = 100.
constexpr double padX = 16, padY = 10, nameWidth = 72, gap = 12;

// The fonts are asked for at each use and not stored, so measuring and painting go by the same
// one.
QFont nameFont() {
    return Theme::shared().font(13, QFont::Medium);
}
QFont lineFont() {
    return Theme::shared().font(12);
}
QFont budgetFont() {
    return Theme::shared().font(11, QFont::Normal, true);
}
QFont chevronFont() {
    return Theme::shared().symbolFont(9, QFont::DemiBold);
}

/// A 6 × 6 accent dot.
class Dot : public QWidget {
public:
    // The seat row's paintEvent() counts on this 6 when it centers the dot and indents the state
    // text.
    Dot() { setFixedSize(6, 6); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Without a pen the circle stays within the widget; an outline would spill over its edge
        // and be cut.
        painter.setPen(Qt::NoPen);
        painter.setBrush(Theme::shared().color(Palette::accent));
        painter.drawEllipse(rect());
    }
};

} // namespace

// Keeps a reference to the model, which must outlive the row.
MineSeatRow::MineSeatRow(AppModel& model, QWidget* parent) : QAbstractButton(parent), model_(model) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    dot_ = new Dot;
    // A child widget and not part of the row's painting, so that the pulse has a widget to work
    // on. It is in no layout; paintEvent() places it.
    dot_->setParent(this);
    pulse_ = Pulse::on(dot_);
    connect(this, &QAbstractButton::clicked, this, [this] {
        // Reads view_ at the click, so a row that has since been given another seat opens that
        // seat's task.
        if (view_.task) model_.select(*view_.task);
    });
}

void MineSeatRow::present(const SeatRowView& view) {
    // An empty stored name means nothing has been presented yet. That call goes through even if
    // the view equals a default one, or the row would stay enabled with its dot showing.
    if (view == view_ && !view_.name.empty()) return;
    view_ = view;
    // A seat without a task has nothing to open, and a disabled button emits no click.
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
    // Two lines with 3 between them and the padding around: a line height of 15 gives 10 + 15 + 3
    // + 15 + 10 = 53. The 3 is used again in paintEvent() and has to change in both places.
    return {400, int(std::ceil(padY + line + 3 + line + padY))};
}

void MineSeatRow::enterEvent(QEnterEvent* event) {
    // Set for a row without a task too; paintEvent() decides whether the hover fill is drawn.
    hovering_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void MineSeatRow::leaveEvent(QEvent* event) {
    hovering_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

// Works inward from the right edge: `end` moves left past the chevron and the budget, and the
// agent and state get the rest. At width 400 with a chevron of 6 and a budget of 40, end goes from
// 384 to 366 to 314, which leaves 214 from x = 100.
void MineSeatRow::paintEvent(QPaintEvent*) {
    const auto& theme = Theme::shared();
    QPainter painter(this);
    if (hovering_ && view_.task) painter.fillRect(rect(), theme.color(Palette::hover));
    const QFontMetricsF lines(lineFont());
    // drawText with a point takes the baseline, hence the added ascent. With line height 15 and
    // ascent 12 the baselines are at 22 and 40.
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
    // The chevron's width is taken off even when none is drawn, so budgets line up between rows
    // with and without a task.
    end -= chevronWidth + gap;
    if (!view_.budget.empty()) {
        painter.setFont(budgetFont());
        painter.setPen(inkColor(view_.benched ? Ink::warn : Ink::secondary));
        const auto budget = qs(view_.budget);
        const double w = QFontMetricsF(budgetFont()).horizontalAdvance(budget);
        painter.drawText(QPointF(end - w, first), budget);
        end -= w + gap;
    }

    const double x = padX + nameWidth + gap;
    // In a narrow row `end` can fall left of x; the room is then zero and not negative.
    const double room = std::max(end - x, 0.0);
    painter.setFont(lineFont());
    painter.setPen(theme.primaryText());
    // Elided in the middle, so the start and the end of the agent's text both stay readable.
    painter.drawText(QPointF(x, first), lines.elidedText(qs(view_.agent), Qt::ElideMiddle, room));
    double stateX = x;
    if (view_.live) {
        // Centers the dot on the ascent, one pixel lower: with the second baseline at 40 and an
        // ascent of 12, y is 40 - 12 + 3 + 1 = 32.
        dot_->move(int(x), int(second - lines.ascent() + (lines.ascent() - 6) / 2 + 1));
        stateX += 6 + 6;
    }
    // A primary state is toned down to secondary so that it stays behind the agent's line; other
    // inks are used as given.
    painter.setPen(inkColor(view_.stateInk == Ink::primary ? Ink::secondary : view_.stateInk));
    painter.drawText(QPointF(stateX, second),
                     lines.elidedText(qs(view_.state), Qt::ElideRight, std::max(end - stateX, 0.0)));
}

// Both forms are built here, and present() shows one of them.
MineReportRow::MineReportRow(std::function<void()> toggle, QWidget* parent) : QWidget(parent) {
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);

    line_ = new QWidget;
    auto* line = new QHBoxLayout(line_);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(8);
    auto* mark = new ElidedLabel(Theme::shared().symbolFont(11), Ink::secondary);
    mark->setText(symbolText("circle.dotted"));
    mark->setFixedWidth(16);
    systemText_ = new StyledText;
    systemClock_ = new ElidedLabel(Theme::shared().font(11, QFont::Normal, true), Ink::tertiary);
    systemClock_->setKeepsWidth(true);
    line->addWidget(mark, 0, Qt::AlignTop);
    line->addWidget(systemText_, 1);
    line->addSpacing(8);
    line->addWidget(systemClock_, 0, Qt::AlignTop);
    stack->addWidget(line_);

    full_ = new QWidget;
    auto* column = new QVBoxLayout(full_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(5);
    auto* header = new QHBoxLayout;
    header->setSpacing(6);
    label_ = new ElidedLabel(Theme::shared().font(12, QFont::DemiBold));
    label_->setKeepsWidth(true);
    byline_ = new ElidedLabel(Theme::shared().font(11), Ink::secondary);
    clock_ = new ElidedLabel(Theme::shared().font(11, QFont::Normal, true), Ink::tertiary);
    clock_->setKeepsWidth(true);
    header->addWidget(label_);
    header->addWidget(byline_, 1);
    header->addSpacing(8);
    header->addWidget(clock_);
    column->addLayout(header);
    text_ = new StyledText;
    text_->setLineSpacing(3);
    column->addWidget(text_);
    fold_ = new LinkButton({}, 12);
    // The row does not flip anything itself: it calls the callback, and the new state comes back
    // through present().
    connect(fold_, &QAbstractButton::clicked, this, [toggle = std::move(toggle)] { toggle(); });
    column->addWidget(fold_, 0, Qt::AlignLeft);
    stack->addWidget(full_);
}

void MineReportRow::present(const ReportRowView& view) {
    // A default id marks a row that has not been presented yet, whose first view must be applied
    // even if it equals the default.
    if (view == view_ && view_.id != UUID{}) return;
    view_ = view;
    line_->setVisible(view.system);
    full_->setVisible(!view.system);
    if (view.system) {
        systemText_->setPlain(qs(view.text), Theme::shared().font(12), Ink::secondary);
        systemClock_->setText(qs(view.clock));
        // The full block keeps its earlier texts, which do not show while it is hidden.
        return;
    }
    label_->set(qs(view.label), view.labelInk);
    byline_->setText(qs(view.byline));
    clock_->setText(qs(view.clock));
    text_->setRuns(Format::markdown(view.text), 13, Ink::primary);
    // A folded report shows at most four lines; no value lifts the limit.
    text_->setMaxLines(view.open ? std::nullopt : std::optional(4));
    fold_->setVisible(!view.fold.empty());
    fold_->setText(qs(view.fold));
    // The link's text may have changed its width, so the layout is told to ask for its size again.
    fold_->updateGeometry();
}

} // namespace fb
