/*
 * Lists tasks as tick rows and keeps the ticked ids in chosen_, while the rest of what it shows
 * comes from the model. render() works the whole sheet out again from those two; it runs at the
 * end of the constructor, when a followed part of the model changes and after each tick. Combine
 * passes the ids and the typed name to fb::combine(), and dismissing the sheet goes through
 * reject(), which also resets the model's `combining`.
 */
#include "CombineSheet.hpp"

#include "ElidedLabel.hpp"
#include "FernbrightMac/Core/CombineView.hpp"
#include "Follow.hpp"
#include "KitButton.hpp"
#include "Text.hpp"
#include "Theme.hpp"
#include "TickBox.hpp"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace fb {

CombineSheet::CombineSheet(AppModel& model, QWidget* parent) : QDialog(parent), model_(model) {
    // The sheet deletes itself once closed, so it has to be created with new.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowModality(Qt::WindowModal);
    setFixedWidth(480);
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(Space::xxl, Space::xxl, Space::xxl, Space::xxl);
    stack->setSpacing(14);
    stack->addWidget(plainLabel(qs(fb::tr("Combine results")), TextSize::sheetTitle, QFont::DemiBold));
    auto* explanation =
        plainLabel(qs(fb::tr("Merges the saved results into a new worktree and branch, then runs the "
                             "project's checks on the combination. If they conflict, the worktree is "
                             "kept for you to resolve.")),
                   12);
    explanation->setWordWrap(true);
    explanation->setForegroundRole(QPalette::PlaceholderText);
    stack->addWidget(explanation);
    shortage_ = plainLabel({}, 13);
    shortage_->setWordWrap(true);
    shortage_->setContentsMargins(0, Space::s, 0, Space::s);
    stack->addWidget(shortage_);
    rowsBox_ = new QWidget;
    auto* rows = new QVBoxLayout(rowsBox_);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(Space::xxs);
    rows_ = std::make_unique<KeyedRows>(*rows);
    stack->addWidget(rowsBox_);
    name_ = new QLineEdit;
    name_->setPlaceholderText(qs(fb::tr("Name (optional)")));
    stack->addWidget(name_);
    auto* buttons = new QHBoxLayout;
    cancel_ = new KitButton(KitButton::Style::quiet, qs(fb::tr("Cancel")));
    combine_ = new KitButton(KitButton::Style::primary, {});
    buttons->addStretch(1);
    buttons->addWidget(cancel_);
    buttons->addWidget(combine_);
    stack->addLayout(buttons);
    connect(cancel_, &QAbstractButton::clicked, this, &CombineSheet::reject);
    connect(combine_, &QAbstractButton::clicked, this,
            [this] { fb::combine(model_, chosen_, name_->text().toStdString()); });
    // click() does nothing on a disabled button, so Return cannot start a combination that
    // canCombine rules out.
    connect(name_, &QLineEdit::returnPressed, combine_, &QAbstractButton::click);
    observing_ = followModel(
        model_, this, {AppModel::pTasks, AppModel::pProjects, AppModel::pSelection, AppModel::pDraftProject},
        [this] { render(); });
    // Last, because render() uses the rows, labels and buttons made above.
    render();
}

QCheckBox* CombineSheet::box(const UUID& id) const {
    // Rows are keyed by the id's string, as in render(); a task without a row gives null.
    auto* row = rows_->find(id.string());
    return row ? row->findChild<QCheckBox*>() : nullptr;
}

void CombineSheet::render() {
    auto view = combineView(model_, chosen_);
    shortage_->setVisible(view.shortage.has_value());
    if (view.shortage) shortage_->setText(qs(fb::tr(*view.shortage)));
    // A shortage takes the place of both the list and the name field.
    const bool listed = !view.shortage;
    rowsBox_->setVisible(listed);
    name_->setVisible(listed);
    combine_->setText(qs(fb::tr(view.button)));
    // The button's text can change with the selection, so the layout is told to ask for its size
    // again.
    combine_->updateGeometry();
    combine_->setEnabled(view.canCombine);

    {
        // The inner scope destroys the pass before adjustSize() measures the sheet.
        auto pass = rows_->pass();
        // The conditional yields a temporary vector, a copy of the tasks or an empty one, which
        // the loop keeps alive until it ends.
        for (const auto& task : listed ? view.tasks : std::vector<TaskRecord>{}) {
            const auto shown = combineRow(task);
            // The id is captured by copy because the toggled handler outlives `shown`, which lasts
            // for one turn of the loop.
            auto& row = pass.row<QWidget>(shown.id.string(), [this, id = shown.id] {
                auto* row = new QWidget;
                auto* line = new QHBoxLayout(row);
                line->setContentsMargins(0, 0, 0, 0);
                line->setSpacing(Space::s);
                auto* box = new TickBox;
                auto* title = new ElidedLabel(Theme::shared().font(TextSize::body));
                // The object names tell the three labels apart when they are looked up below,
                // since they share one class.
                title->setObjectName("title");
                auto* status = new ElidedLabel(Theme::shared().font(TextSize::small), Ink::secondary);
                status->setObjectName("status");
                status->setKeepsWidth(true);
                auto* size = new ElidedLabel(Theme::shared().font(TextSize::small, QFont::Normal, true),
                                             Ink::secondary);
                size->setObjectName("size");
                size->setKeepsWidth(true);
                line->addWidget(box);
                line->addWidget(title, 1);
                line->addWidget(status);
                line->addWidget(size);
                // render() does not set the box from chosen_, so this handler is what carries a
                // tick into the set. toggled also fires when code changes the box, so ticking the
                // one returned by box() counts too.
                connect(box, &QCheckBox::toggled, this, [this, id](bool on) {
                    if (on)
                        chosen_.insert(id);
                    else
                        chosen_.erase(id);
                    // The button's text and whether it is enabled come from a view made with
                    // chosen_, so they are worked out again at once.
                    render();
                });
                return row;
            });
            // Set outside the builder, so a row made in an earlier pass also gets the task's
            // current texts.
            row.findChild<ElidedLabel*>("title")->setText(qs(shown.title));
            row.findChild<ElidedLabel*>("status")->setText(qs(shown.status.resolve()));
            row.findChild<ElidedLabel*>("size")->setText(qs(shown.size));
        }
    }
    // The width is fixed at 480, so only the height follows the rows.
    adjustSize();
}

void CombineSheet::reject() {
    // Cancel, Escape and closing the window all arrive here, so the model learns of each of them
    // before the dialog goes away.
    model_.combining.set(false);
    QDialog::reject();
}

} // namespace fb
