/*
 * Draws sections of labelled values and links, and keeps their widgets from one render to the
 * next. Data goes down from the pane to one box per section key and from there to one widget per
 * row key. A click goes the other way: from the link button to the box's callback, then to the
 * pane's linked.
 */
#include "DetailsPane.hpp"

#include "Containers.hpp"
#include "InkLabel.hpp"
#include "LabeledValue.hpp"
#include "LinkButton.hpp"
#include "Text.hpp"
#include "Theme.hpp"

#include <QVBoxLayout>

namespace fb {

namespace {

/// A section's title, its rows by label, then its links by task id.
class DetailSectionBox : public QWidget {
public:
    explicit DetailSectionBox(std::function<void(const UUID&)> linked) : linked_(std::move(linked)) {
        auto* stack = new QVBoxLayout(this);
        stack->setContentsMargins(0, 0, 0, 0);
        stack->setSpacing(Space::xs);
        title_ = new InkLabel({}, [] { return Theme::shared().secondaryText(); });
        title_->setFont(Theme::shared().font(TextSize::small, QFont::DemiBold));
        stack->addWidget(title_);
        rows_ = std::make_unique<KeyedRows>(*stack, 1);
    }

    void render(const DetailSection& section) {
        if (title_->text() != qs(section.title)) title_->setText(qs(section.title));
        auto pass = rows_->pass();
        // The type style is part of the key because mono is fixed when a LabeledValue is built. A
        // row "Branch" that turns monospaced goes from key "Branch\n0" to "Branch\n1", so it does
        // not reuse the widget made for the other style.
        for (const auto& row : section.rows)
            pass.row<LabeledValue>(row.label + (row.mono ? "\n1" : "\n0"),
                                   [&] { return new LabeledValue({}, {}, row.mono); })
                .render(qs(row.label), qs(row.value));
        for (const auto& link : section.links) {
            // The prefix keeps links apart from the rows above, whose keys end in a line break and
            // a digit.
            auto& button = pass.row<LinkButton>("link " + link.id.string(), [&] {
                auto* made = new LinkButton;
                // As wide as its title, at the leading edge.
                made->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
                // Connected once, when the button is made, as later renders reuse it under the
                // same id. The id is copied because the section passed to render need not live
                // until the click.
                connect(made, &QAbstractButton::clicked, this, [this, id = link.id] { linked_(id); });
                return made;
            });
            if (button.text() != qs(link.title)) {
                button.setText(qs(link.title));
                // The title sets the greatest width the Maximum policy allows, so the layout has
                // to ask for the size hint again.
                button.updateGeometry();
            }
            button.setEnabled(link.enabled);
        }
    }

private:
    std::function<void(const UUID&)> linked_;
    InkLabel* title_;
    std::unique_ptr<KeyedRows> rows_;
};

} // namespace

DetailsPane::DetailsPane(bool embedded, QWidget* parent) : QWidget(parent) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* content = new QWidget;
    auto* stack = new QVBoxLayout(content);
    // An embedded pane has no top margin and, below, no scroll view of its own.
    stack->setContentsMargins(Space::xl, embedded ? 0 : Space::xl, Space::xl, Space::xl);
    stack->setSpacing(Space::xl);
    // Takes up the spare height, so that a few sections are not spread over a tall pane.
    stack->addStretch(1);
    sections_ = std::make_unique<KeyedRows>(*stack);
    outer->addWidget(maybeScroll(!embedded, content));
}

void DetailsPane::render(const DetailsPaneView& view) {
    if (view == shown_) return;
    auto pass = sections_->pass();
    for (const auto& section : view)
        pass.row<DetailSectionBox>(section.key,
                                   [this] {
                                       // The inner check reads linked at the click, so it may be
                                       // set or replaced after the sections exist; while it is
                                       // unset, a click does nothing.
                                       return new DetailSectionBox([this](const UUID& task) {
                                           if (linked) linked(task);
                                       });
                                   })
            .render(section);
    shown_ = view;
}

} // namespace fb
