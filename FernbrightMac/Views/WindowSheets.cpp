/*
 * Turns fields of the model into open sheets and dialogs over one window. A change of a followed
 * field reaches `render`, which opens or closes the three sheets and starts a delete or rename
 * dialog when its field holds a record. Each dialog reports through its `finished` signal, where
 * the chosen operation is handed to the model and the field is cleared. The sheets have a pointer
 * each, while the dialogs share `dialog_`, so one of them at a time is open.
 */
#include "WindowSheets.hpp"

#include "CombineSheet.hpp"
#include "FBCore/Product.hpp"
#include "FernbrightMac/Core/DisplayRules.hpp"
#include "FernbrightMac/Core/RootView.hpp"
#include "Follow.hpp"
#include "JumpPalette.hpp"
#include "MineSetupSheet.hpp"
#include "QuestionBox.hpp"
#include "Text.hpp"

#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

namespace fb {

namespace {

/// Room for a task title of a few words.
constexpr int renameFieldWidth = 340;

/// A question with two ways to delete and "Cancel", in that order; Cancel is the default, and Return
/// never deletes, even from a delete button that holds the focus.
struct DeleteQuestion {
    QMessageBox* box;
    QPushButton* all;
    QPushButton* only;
};

// Builds the box without opening it. The caller gets the two delete buttons back so that it can
// compare them with the clicked one; Cancel needs no pointer, since it matches neither.
DeleteQuestion deleteQuestion(QWidget& window, const std::string& title, const char* message, const char* all,
                              const char* only) {
    auto* box = new QMessageBox(&window);
    // The box is destroyed after it closes, which sets the `dialog_` QPointer back to null and
    // makes room for the next dialog.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(qs(Product::name));
    // The title can hold text typed by a user, so it must not be read as markup.
    box->setTextFormat(Qt::PlainText);
    box->setText(qs(title));
    box->setInformativeText(qs(fb::tr(message)));
    // Every platform layout keeps action buttons in the order they were added, before Cancel.
    DeleteQuestion question{box, box->addButton(menuText(qs(fb::tr(all))), QMessageBox::ActionRole),
                            box->addButton(menuText(qs(fb::tr(only))), QMessageBox::ActionRole)};
    // An auto-default button becomes the default while it has the focus, and Return would then
    // press it.
    question.all->setAutoDefault(false);
    question.only->setAutoDefault(false);
    auto* cancel = box->addButton(menuText(qs(fb::tr("Cancel"))), QMessageBox::RejectRole);
    box->setDefaultButton(cancel);
    // Escape and closing the box count as Cancel, so neither can reach a delete.
    box->setEscapeButton(cancel);
    shapeQuestion(*box);
    return question;
}

} // namespace

WindowSheets::WindowSheets(AppModel& model, QWidget& window)
    : QObject(&window), model_(model), window_(window) {
    observing_ = followModel(model_, this,
                             {AppModel::pPalette, AppModel::pCombining, AppModel::pMiningSetup,
                              AppModel::pDeleting, AppModel::pDeletingGroup, AppModel::pRenaming},
                             [this](const ModelChanges& changes) { render(changes); });
}

// Looks only at the fields named in `changes`. A sheet's QPointer turns null when the sheet is
// destroyed, so the next time its field is set `make` runs again and a fresh sheet opens.
void WindowSheets::render(const ModelChanges& changes) {
    // A sheet is open while its field is set: opened once, closed when the field is cleared.
    auto follow = [](QPointer<QDialog>& sheet, bool wanted, auto make) {
        if (wanted && !sheet) {
            sheet = make();
            sheet->setWindowTitle(qs(Product::name));
            sheet->open();
        } else if (!wanted && sheet) {
            sheet->close();
        }
    };
    if (changes.has(AppModel::pPalette))
        follow(palette_, model_.palette(), [this] { return new JumpPalette(model_, &window_); });
    if (changes.has(AppModel::pCombining))
        follow(combine_, model_.combining(), [this] { return new CombineSheet(model_, &window_); });
    if (changes.has(AppModel::pMiningSetup))
        follow(mining_, model_.miningSetup(),
               [this] { return new MineSetupSheet(model_, defaults_, &window_); });
    // A dialog asks once, and only while no other one is open.
    if (changes.has(AppModel::pDeletingGroup) && model_.deletingGroup() && !dialog_)
        deleteGroupDialog(*model_.deletingGroup());
    // A dialog opened by the check above has already set `dialog_`, so if several of these fields
    // change together, the group question comes first, then the task question, then the rename.
    if (changes.has(AppModel::pDeleting) && model_.deleting() && !dialog_)
        deleteTaskDialog(*model_.deleting());
    if (changes.has(AppModel::pRenaming) && model_.renaming() && !dialog_) renameDialog(*model_.renaming());
}

void WindowSheets::deleteTaskDialog(const TaskRecord& task) {
    const DeleteQuestion question =
        deleteQuestion(window_, fb::tr(Loc("Delete “%@”?", shownTitle(task))),
                       "Deleting the worktree and branch discards this task's changes. Your own checkout and "
                       "branches are never touched.",
                       "Delete Task, Worktree and Branch", "Delete Task Only");
    // The handler runs after this method has returned, and it clears the very field the record
    // came from, so it holds its own copies of the task and the button pointers. After Cancel
    // neither comparison matches and only the field is cleared.
    connect(question.box, &QMessageBox::finished, this, [this, question, task] {
        if (question.box->clickedButton() == question.all) model_.run(deleteTask(task, true));
        if (question.box->clickedButton() == question.only) model_.run(deleteTask(task, false));
        model_.deleting.set(std::nullopt);
    });
    dialog_ = question.box;
    // `open` returns at once and leaves the event loop running, which is why the answer is handled
    // in `finished` and not below this line.
    question.box->open();
}

void WindowSheets::deleteGroupDialog(const MineGroup& group) {
    const DeleteQuestion question =
        deleteQuestion(window_, fb::tr(Loc("Delete the group “%@”?", group.title)),
                       "Deleting the worktrees and branches discards everything this group made, its result "
                       "included. Your own checkout and branches are never touched.",
                       "Delete Group, Worktrees and Branches", "Delete Group Only");
    // Works as in `deleteTaskDialog`: the group is copied for the later answer, and the field is
    // cleared whichever button closed the box.
    connect(question.box, &QMessageBox::finished, this, [this, question, group] {
        if (question.box->clickedButton() == question.all) model_.run(deleteGroup(group, true));
        if (question.box->clickedButton() == question.only) model_.run(deleteGroup(group, false));
        model_.deletingGroup.set(std::nullopt);
    });
    dialog_ = question.box;
    question.box->open();
}

// The record itself is not needed here: the text starts from `renameText` in the model and goes
// back there as it is typed.
void WindowSheets::renameDialog(const TaskRecord&) {
    auto* input = new QInputDialog(&window_);
    input->setAttribute(Qt::WA_DeleteOnClose);
    input->setWindowTitle(qs(Product::name));
    // The alert's title stands above its field, as the delete questions' titles do.
    input->setLabelText(qs(fb::tr("Rename Task")));
    input->setTextValue(qs(model_.renameText()));
    input->setOkButtonText(menuText(qs(fb::tr("Rename"))));
    input->setCancelButtonText(menuText(qs(fb::tr("Cancel"))));
    // QInputDialog has no accessor for its line edit, so it is looked up among the children. If
    // none is found, the dialog only lacks the placeholder and the minimum width.
    if (auto* field = input->findChild<QLineEdit*>()) {
        field->setPlaceholderText(qs(fb::tr("Title")));
        field->setMinimumWidth(renameFieldWidth);
    }
    // Connected after `setTextValue`, so filling in the first text does not write it back to the
    // model.
    connect(input, &QInputDialog::textValueChanged, this,
            [this](const QString& text) { model_.renameText.set(text.toStdString()); });
    // `renameTask` is given nothing but the model, so it is called before `renaming` is cleared.
    // It may return no operation, and then accepting just closes the dialog, as Cancel does.
    connect(input, &QInputDialog::finished, this, [this](int result) {
        if (result == QDialog::Accepted)
            if (auto op = renameTask(model_)) model_.run(*op);
        model_.renaming.set(std::nullopt);
    });
    dialog_ = input;
    input->open();
}

} // namespace fb
