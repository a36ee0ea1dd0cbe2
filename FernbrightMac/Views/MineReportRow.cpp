/*
 * Shows one report in either of two forms built up front, a compact line or a header with Markdown
 * text and a fold link, and switches between them by visibility. render() does nothing for a view
 * equal to the last one. The fold link only calls the callback it was given; whether the text is
 * open arrives with the next view.
 */
#include "MineReportRow.hpp"

#include "ElidedLabel.hpp"
#include "FernbrightMac/Core/Format.hpp"
#include "LinkButton.hpp"
#include "StyledText.hpp"
#include "Text.hpp"
#include "Theme.hpp"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace fb {

MineReportRow::MineReportRow(std::function<void()> toggle, QWidget* parent) : QWidget(parent) {
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);

    line_ = new QWidget;
    auto* line = new QHBoxLayout(line_);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(Space::s);
    auto* mark = new ElidedLabel(Theme::shared().symbolFont(TextSize::small), Ink::secondary);
    mark->setText(symbolText("circle.dotted"));
    // A fixed width lets the texts of successive compact lines start at the same x.
    mark->setFixedWidth(16);
    systemText_ = new StyledText;
    systemClock_ = new ElidedLabel(Theme::shared().font(TextSize::small, QFont::Normal, true), Ink::tertiary);
    systemClock_->setKeepsWidth(true);
    line->addWidget(mark, 0, Qt::AlignTop);
    line->addWidget(systemText_, 1);
    line->addSpacing(Space::s);
    line->addWidget(systemClock_, 0, Qt::AlignTop);
    stack->addWidget(line_);

    full_ = new QWidget;
    auto* column = new QVBoxLayout(full_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(5);
    auto* header = new QHBoxLayout;
    header->setSpacing(Space::xs);
    label_ = new ElidedLabel(Theme::shared().font(TextSize::label, QFont::DemiBold));
    label_->setKeepsWidth(true);
    byline_ = new ElidedLabel(Theme::shared().font(TextSize::small), Ink::secondary);
    clock_ = new ElidedLabel(Theme::shared().font(TextSize::small, QFont::Normal, true), Ink::tertiary);
    clock_->setKeepsWidth(true);
    header->addWidget(label_);
    // The byline takes the spare width, which pushes the clock to the right edge.
    header->addWidget(byline_, 1);
    header->addSpacing(Space::s);
    header->addWidget(clock_);
    column->addLayout(header);
    text_ = new StyledText;
    text_->setLineSpacing(3);
    column->addWidget(text_);
    fold_ = new LinkButton({}, TextSize::label);
    // The callback is moved into the connection, which lives as long as the link, so the row needs
    // no member for it.
    connect(fold_, &QAbstractButton::clicked, this, [toggle = std::move(toggle)] { toggle(); });
    column->addWidget(fold_, 0, Qt::AlignLeft);
    stack->addWidget(full_);
}

void MineReportRow::render(const ReportRowView& view) {
    // The id check lets the first view through: until then view_ is a default one, and an equal
    // view would otherwise leave both forms visible.
    if (view == view_ && view_.id != UUID{}) return;
    view_ = view;
    line_->setVisible(view.system);
    full_->setVisible(!view.system);
    if (view.system) {
        systemText_->setPlain(qs(view.text), Theme::shared().font(TextSize::label), Ink::secondary);
        systemClock_->setText(qs(view.clock));
        // A compact report has no header or fold, so the hidden block is left untouched.
        return;
    }
    label_->set(qs(view.label), view.labelInk);
    byline_->setText(qs(view.byline));
    clock_->setText(qs(view.clock));
    text_->setRuns(Format::markdown(view.text), TextSize::body, Ink::primary);
    // Open lifts the limit; folded cuts the text to four lines.
    text_->setMaxLines(view.open ? std::nullopt : std::optional(4));
    // An empty fold text means there is nothing to fold, and the link goes away.
    fold_->setVisible(!view.fold.empty());
    fold_->setText(qs(view.fold));
    fold_->updateGeometry();
}

} // namespace fb
