/*
 * Lays out one task line and remembers the last one rendered. That copy lets render() skip an
 * equal line, and lets changeEvent() resolve the status again in a new language without the
 * caller's help.
 */
#include "TaskLineRow.hpp"

#include "ElidedLabel.hpp"
#include "StageTrack.hpp"
#include "Text.hpp"
#include "Theme.hpp"

#include <QEvent>
#include <QHBoxLayout>

namespace fb {

TaskLineRow::TaskLineRow(int height, int inset, int gap, QWidget* parent) : RowFill(false, parent) {
    setFixedHeight(height);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(inset, 0, inset, 0);
    row->setSpacing(Space::m);
    fern_ = new MiniFern;
    title_ = new ElidedLabel(Theme::shared().font(TextSize::body));
    status_ = new ElidedLabel(Theme::shared().font(TextSize::label));
    status_->setKeepsWidth(true);
    row->addWidget(fern_, 0, Qt::AlignVCenter);
    row->addWidget(title_, 1);
    row->addSpacing(gap);
    row->addWidget(status_);
}

void TaskLineRow::render(const TaskLine& line) {
    if (line_ == line) return;
    line_ = line;
    fern_->set(line.stage, line.tone);
    title_->setText(qs(line.title));
    status_->set(qs(line.status.resolve()), line.statusInk);
}

void TaskLineRow::changeEvent(QEvent* event) {
    // Before the first render() there is no line to resolve. The title is shown as stored, so only
    // the status is set again.
    if (event->type() == QEvent::LanguageChange && line_)
        status_->set(qs(line_->status.resolve()), line_->statusInk);
    RowFill::changeEvent(event);
}

} // namespace fb
