/*
 * Shows a run of timeline items as one clickable summary line with an indented list under it.
 * `render` derives the summary, hands it to the line and fills the list only while the run is
 * open. A click changes nothing here: it calls the `toggle` action with the row's id, and the new
 * state arrives with a later `render`. Height depends on width, so both the row and its line
 * answer `heightForWidth` for the layouts around them.
 */
#include "WorkRow.hpp"

#include "Inks.hpp"
#include "KeyedRows.hpp"
#include "Spinner.hpp"
#include "Text.hpp"
#include "Theme.hpp"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>

namespace fb {

using namespace timelineRow;

namespace {

QFont font12() {
    return Theme::shared().font(TextSize::label);
}

} // namespace

/// The summary line: the chevron, the summary and a spinner while an item runs; a click opens or closes.
class WorkRow::Line : public QWidget {
public:
    explicit Line(QWidget* parent) : QWidget(parent) {
        spinner_ = new Spinner(10, this);
        spinner_->hide();
        setCursor(Qt::PointingHandCursor);
        // Answers for a width, so that the row's column does too.
        QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    // The summary is a single line that does not wrap, so the width makes no difference.
    int heightForWidth(int) const override { return sizeHint().height(); }
    std::function<void()> onClick;
    void set(const WorkSummaryView& view) {
        text_ = qs(view.text);
        open_ = view.open;
        spinner_->setVisible(view.running);
        const double textWidth = QFontMetricsF(font12()).horizontalAdvance(text_);
        // The spinner stands one gap after the text, so its place is measured anew with each
        // summary, using the same font that `paintEvent` draws with.
        spinner_->move(int(side + iconBox + gap + textWidth + gap), (height() - spinner_->height()) / 2);
        update();
    }
    QSize sizeHint() const override { return {400, int(std::ceil(QFontMetricsF(font12()).height())) + 2}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const auto color = inkColor(Ink::secondary);
        painter.setPen(color);
        painter.save();
        // The origin moves to the middle of the icon box so that the rotation turns the chevron in
        // place; 90 degrees makes the right-pointing chevron point down. The pen is set before
        // `save` and therefore still holds for the text after `restore`.
        painter.translate(side + iconBox / 2.0, height() / 2.0);
        if (open_) painter.rotate(90);
        painter.setFont(Theme::shared().symbolFont(9, QFont::DemiBold));
        painter.drawText(QRectF(-iconBox / 2.0, -height() / 2.0, iconBox, height()), Qt::AlignCenter,
                         symbolText("chevron.right"));
        painter.restore();
        painter.setFont(font12());
        painter.drawText(QRectF(side + iconBox + gap, 0, width(), height()), Qt::AlignLeft | Qt::AlignVCenter,
                         text_);
    }
    void resizeEvent(QResizeEvent*) override {
        // Only the vertical centring depends on the size; x comes from the text and stays as `set`
        // left it.
        spinner_->move(spinner_->x(), (height() - spinner_->height()) / 2);
    }
    // A press that is dragged off the line and released there does not count as a click.
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onClick)
            onClick();
    }

private:
    QString text_;
    bool open_ = false;
    Spinner* spinner_;
};

WorkRow::WorkRow(const RowActions& actions, QWidget* parent) : QWidget(parent), actions_(actions) {
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(Space::s);
    line_ = new Line(this);
    stack->addWidget(line_);
    list_ = new QWidget(this);
    auto* items = new QVBoxLayout(list_);
    items->setContentsMargins(indent, 0, 0, 0);
    items->setSpacing(Space::s);
    rows_ = std::make_unique<KeyedRows>(*items);
    stack->addWidget(list_);
    list_->hide();
}

// Defined here, where KeyedRows is a complete type, because the unique_ptr must be able to delete
// it and the header only declares it.
WorkRow::~WorkRow() = default;

void WorkRow::render(const std::vector<TimelineItem>& items, const TimelineRow& row,
                     const ExpandedSet& expanded, Date now, Localizer& localizer) {
    const auto summary = workSummary(items, row, expanded, localizer);
    open_ = summary.open;
    // The action and the id are copied, so a click long after this call does not depend on `row`
    // still existing.
    line_->onClick = [toggle = actions_.toggle, id = row.id] { toggle(id); };
    line_->set(summary);
    list_->setVisible(open_);
    // A closed run skips its items; rows from an earlier opening keep their old content, hidden,
    // until the next open `render`.
    if (!open_) return;
    auto pass = rows_->pass();
    // `row.items` holds positions in `items`, so both must come from the same timeline. The key is
    // the item's `seq` and not its position, so it stays the same when items before it come or go.
    for (auto at : row.items) {
        const auto& item = items[at];
        pass.row<ItemRow>(std::to_string(item.seq), [this] { return new ItemRow(actions_); })
            .render(item, true, false, expanded.contains(item.seq), now, localizer);
    }
}

int WorkRow::heightForWidth(int width) const {
    return layout()->totalHeightForWidth(width);
}

// Without a width yet, the height is worked out for 400, the same width the hint names.
QSize WorkRow::sizeHint() const {
    return {400, heightForWidth(width() > 0 ? width() : 400)};
}

} // namespace fb
