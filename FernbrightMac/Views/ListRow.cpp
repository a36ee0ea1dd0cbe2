/*
 * Builds the title and status lines of a list row and keeps its clock current. A subclass calls
 * showView() with selection, weight and clock, which in turn calls the subclass's retranslate().
 * After that the shared tick rewrites the clock, and a LanguageChange event sets both texts and
 * clock again.
 */
#include "ListRow.hpp"

#include "ElidedLabel.hpp"
#include "RowTick.hpp"
#include "Text.hpp"
#include "Theme.hpp"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QVBoxLayout>

namespace fb {

QWidget* ListRow::line(QHBoxLayout*& layout, int spacing) {
    auto* line = new QWidget;
    layout = new QHBoxLayout(line);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return line;
}

ListRow::ListRow(std::function<Date()> now, QWidget* parent) : RowFill(false, parent), now_(std::move(now)) {
    auto& theme = Theme::shared();
    stack_ = new QVBoxLayout(this);
    stack_->setContentsMargins(Space::m, Space::s, Space::m, Space::s);
    stack_->setSpacing(5);

    // line() sets titleLine_ through its reference parameter, so it has to run before the title is
    // added to that layout.
    stack_->addWidget(line(titleLine_, Space::xs));
    title_ = new ElidedLabel(theme.font(TextSize::body));
    titleLine_->addWidget(title_, 1);

    stack_->addWidget(line(statusLine_, Space::s));
    status_ = new ElidedLabel(theme.font(TextSize::label), Ink::secondary);
    clockText_ = new ElidedLabel(theme.font(TextSize::small, QFont::Normal, true), Ink::secondary);
    clockText_->setKeepsWidth(true);
    statusLine_->addWidget(status_, 1);
    statusLine_->addSpacing(Space::xxs);
    statusLine_->addWidget(clockText_);

    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // With the row as the connection's context, ticking ends when the row is destroyed.
    connect(&rowTick(), &QTimer::timeout, this, [this] { tick(); });
}

QLabel* ListRow::symbol(std::string_view name, double size) {
    auto* label = new QLabel;
    label->setTextFormat(Qt::PlainText);
    label->setFont(Theme::shared().symbolFont(size));
    label->setText(symbolText(name));
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

void ListRow::showView(bool selected, bool bold, const RowClock& clock) {
    setSelected(selected);
    auto font = title_->font();
    if (font.weight() != (bold ? QFont::DemiBold : QFont::Normal)) {
        font.setWeight(bold ? QFont::DemiBold : QFont::Normal);
        title_->setFont(font);
    }
    // Stored before tick(), which shows nothing without a clock.
    clock_ = clock;
    retranslate();
    tick();
}

void ListRow::tick() {
    if (clock_) clockText_->setText(qs(clock_->text(now_())));
}

QString ListRow::clockText() const {
    return clockText_->text();
}

void ListRow::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    if (fillMenu) fillMenu(menu);
    menu.exec(event->globalPos());
    // exec() returns once the menu has closed, and by then the pointer may have left the row.
    recheckHover();
}

void ListRow::changeEvent(QEvent* event) {
    // The clock also marks that a view has been shown. Before that, retranslate() would have no
    // view to take its texts from.
    if (event->type() == QEvent::LanguageChange && clock_) {
        retranslate();
        tick();
    }
    RowFill::changeEvent(event);
}

} // namespace fb
