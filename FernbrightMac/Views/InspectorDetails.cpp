/*
 * Shows a task's details as a column of sections, each with label and value rows and links that
 * select other tasks. present() computes the view from the model, compares it with the one on
 * screen and rebuilds from the first section that differs, using sectionView() for each. The
 * layout therefore holds one widget per entry of shown_, in the same order, followed by a stretch.
 */
#include "InspectorDetails.hpp"

#include "Containers.hpp"
#include "FernbrightMac/Core/Paths.hpp"
#include "Field.hpp"
#include "LinkButton.hpp"
#include "Text.hpp"
#include "Theme.hpp"

#include <QVBoxLayout>

namespace fb {

namespace {

QWidget* sectionView(const DetailSection& section, AppModel& model) {
    auto* view = new QWidget;
    auto* stack = new QVBoxLayout(view);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(6);
    auto* title = new InkLabel(qs(section.title), [] { return Theme::shared().secondaryText(); });
    title->setFont(Theme::shared().font(11, QFont::DemiBold));
    stack->addWidget(title);
    for (const auto& row : section.rows)
        stack->addWidget(new FieldView(qs(row.label), qs(row.value), row.mono));
    for (const auto& link : section.links) {
        auto* button = new LinkButton(qs(link.title));
        button->setEnabled(link.enabled);
        // The section is the connection's context, so both go together. The id is copied because
        // the link belongs to a view that may be replaced; the model is held by reference and must
        // outlive the button.
        QObject::connect(button, &QAbstractButton::clicked, view,
                         [&model, id = link.id] { model.select(id); });
        stack->addWidget(button, 0, Qt::AlignLeft);
    }
    return view;
}

} // namespace

DetailsPane::DetailsPane(AppModel& model, bool embedded, QWidget* parent)
    : InspectorPane(parent), model_(model), embedded_(embedded) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* content = new QWidget;
    sections_ = new QVBoxLayout(content);
    sections_->setContentsMargins(16, embedded ? 0 : 16, 16, 16);
    sections_->setSpacing(16);
    // Stays last, since sections are inserted at indexes before it.
    sections_->addStretch(1);
    outer->addWidget(maybeScroll(!embedded, content));
}

void DetailsPane::present(const TaskRecord& task) {
    auto view = detailsView(model_, task, embedded_, homeFolder());
    if (view == shown_) return;
    // Sections are few and short: from the first that changed on, they are built again.
    std::size_t kept = 0;
    while (kept < view.size() && kept < shown_.size() && view[kept] == shown_[kept])
        ++kept;
    for (auto i = kept; i < shown_.size(); ++i) {
        // The index stays at kept because later items move up. Going from A, B, C to A, X keeps
        // one section, takes index 1 twice to remove B and C, then inserts X at 1.
        auto* item = sections_->takeAt(int(kept));
        // takeAt() hands over the item but does not delete its widget, so both are deleted.
        delete item->widget();
        delete item;
    }
    for (auto i = kept; i < view.size(); ++i)
        sections_->insertWidget(int(i), sectionView(view[i], model_));
    shown_ = std::move(view);
}

} // namespace fb
