/*
 * Shows the tasks that match a typed text and opens the chosen one. Typing refreshes the list at
 * once, while a change to the model's tasks or projects refreshes it on a later turn of the event
 * loop; both paths meet in `refresh`, which recomputes the matches, reuses row widgets by task id
 * and resizes the dialog. `widgets_` and `order_` describe the same set of rows, one by id and one
 * from top to bottom, and have to change together. Return and a row click both end in `jumpTo`.
 */
#include "JumpPaletteView.hpp"

#include "ElidedLabel.hpp"
#include "FernbrightMac/Core/DisplayRules.hpp"
#include "FernbrightMac/Core/JumpPalette.hpp"
#include "FernbrightMac/Core/TaskRow.hpp"
#include "Marks.hpp"
#include "RowFill.hpp"
#include "StageTrack.hpp"
#include "Text.hpp"
#include "Theme.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

namespace fb {

namespace {

// Past this height the list stops growing and its rows scroll instead.
constexpr int maxListHeight = 320;

/// One match: the stage bar, the title and the status, 32 high; a click opens it.
class JumpRow : public RowFill {
public:
    JumpRow() : RowFill(false) {
        setFixedHeight(32);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(12, 0, 12, 0);
        row->setSpacing(10);
        title_ = new ElidedLabel(Theme::shared().font(13));
        status_ = new ElidedLabel(Theme::shared().font(12));
        status_->setKeepsWidth(true);
        row->addWidget(title_, 1);
        row->addWidget(status_);
    }
    // Called on every refresh for new and kept rows alike, so an unchanged record returns early.
    // The test of `fern_` lets the first call through even when the record equals the default
    // `task_`.
    void present(const TaskRecord& task) {
        if (task_ == task && fern_) return;
        task_ = task;
        // The stage bar takes its task at construction, so a changed record gets a new one, put
        // back at index 0, left of the title.
        delete fern_;
        fern_ = new MiniFern(task);
        static_cast<QHBoxLayout*>(layout())->insertWidget(0, fern_, 0, Qt::AlignVCenter);
        title_->setText(qs(shownTitle(task)));
        status_->set(qs(trText(task.statusLabel())), statusInk(task));
    }

private:
    TaskRecord task_;
    MiniFern* fern_ = nullptr;
    ElidedLabel* title_;
    ElidedLabel* status_;
};

} // namespace

JumpPaletteView::JumpPaletteView(AppModel& model, QWidget* parent) : QDialog(parent), model_(model) {
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowModality(Qt::WindowModal);
    setFixedWidth(520);
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    field_ = new QLineEdit;
    field_->setFrame(false);
    field_->setFont(Theme::shared().font(15));
    field_->setTextMargins(14, 14, 14, 14);
    field_->setStyleSheet("QLineEdit { background: transparent; }");
    field_->setPlaceholderText(qs(fb::tr("Jump to a task…")));
    stack->addWidget(field_);
    stack->addWidget(new Hairline);
    auto* scroll = list_ = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    auto* content = new QWidget;
    rows_ = new QVBoxLayout(content);
    rows_->setContentsMargins(6, 6, 6, 6);
    rows_->setSpacing(2);
    none_ = plainLabel(qs(fb::tr("No task matches.")), 12);
    none_->setForegroundRole(QPalette::PlaceholderText);
    none_->setContentsMargins(16, 16, 16, 16);
    rows_->addWidget(none_);
    rows_->addStretch(1);
    scroll->setWidget(content);
    stack->addWidget(scroll);

    connect(field_, &QLineEdit::textChanged, this, [this] { refresh(); });
    // Matches are computed afresh here because `order_` may lag behind the model until the
    // deferred refresh has run. Without a match, `jumpTo` gets an empty optional.
    connect(field_, &QLineEdit::returnPressed, this, [this] {
        auto found = jumpMatches(model_, field_->text().toStdString());
        jumpTo(model_, found.empty() ? std::nullopt : std::optional(found.front()));
    });
    // Waiting for the event loop keeps `refresh` from deleting a row whose click handler made the
    // change and is still running. With `this` as context, the timer's call is dropped if the
    // dialog is gone by then.
    observing_ = model_.observe([this](int property) {
        if (property == AppModel::pTasks || property == AppModel::pProjects)
            QTimer::singleShot(0, this, [this] { refresh(); });
    });
    // Has to come last: `refresh` uses the field, the layout, the label and the scroll area made
    // above.
    refresh();
}

QWidget* JumpPaletteView::row(const UUID& id) const {
    auto found = widgets_.find(id);
    return found == widgets_.end() ? nullptr : found->second;
}

void JumpPaletteView::refresh() {
    auto matches = jumpMatches(model_, field_->text().toStdString());
    std::map<UUID, QWidget*> next;
    std::vector<UUID> order;
    for (const auto& task : matches) {
        auto found = widgets_.find(task.id);
        JumpRow* row;
        if (found != widgets_.end()) {
            row = static_cast<JumpRow*>(found->second);
            // Rows still wanted leave the old map, so what remains in it after the loop is exactly
            // the rows to delete.
            widgets_.erase(found);
        } else {
            row = new JumpRow;
            // Holds the id and looks the task up on click, so the current record is opened, and a
            // task removed meanwhile opens nothing.
            row->onClick = [this, id = task.id] {
                if (auto it = model_.tasks->find(id); it != model_.tasks->end()) jumpTo(model_, it->second);
            };
        }
        row->present(task);
        next[task.id] = row;
        order.push_back(task.id);
    }
    for (auto& [id, widget] : widgets_)
        delete widget;
    widgets_ = std::move(next);
    none_->setVisible(matches.empty());
    // A new row has no place in the layout until this block runs; its id is not in `order_`, so
    // the orders differ and it gets inserted. Taking all rows out first lets them go in at 0, 1, 2
    // and so on, ahead of the label and the stretch.
    if (order != order_) {
        order_ = std::move(order);
        for (const auto& id : order_)
            rows_->removeWidget(widgets_[id]);
        for (std::size_t i = 0; i < order_.size(); ++i)
            rows_->insertWidget(int(i), widgets_[order_[i]]);
    }
    // The list is as tall as its rows, up to its limit; the palette's height follows it.
    list_->setFixedHeight(std::min(list_->widget()->sizeHint().height(), maxListHeight));
    adjustSize();
}

// Clears the model's flag before the base class closes the dialog, so the model does not go on
// counting the palette as open.
void JumpPaletteView::reject() {
    model_.palette.set(false);
    QDialog::reject();
}

void JumpPaletteView::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    field_->setFocus();
}

} // namespace fb
