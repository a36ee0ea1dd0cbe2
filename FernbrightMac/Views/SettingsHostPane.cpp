#include "SettingsHostPane.hpp"

#include "FernbrightMac/Core/Paths.hpp"
#include "Follow.hpp"
#include "KitButton.hpp"
#include "LinkButton.hpp"
#include "NoteLabel.hpp"
#include "RemovalQuestion.hpp"
#include "SettingsField.hpp"
#include "SettingsForm.hpp"
#include "Text.hpp"
#include "Theme.hpp"

#include <QEvent>
#include <QHBoxLayout>
#include <QPointer>
#include <QVBoxLayout>

namespace fb {

SettingsHostPane::SettingsHostPane(AppModel& model, Localizer& localizer, Desktop& desktop,
                                   FolderChooser& chooser, QWidget* parent)
    : SettingsPane(parent), model_(model), localizer_(localizer), settings_(model) {
    auto* form = new SettingsForm;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(form);

    where_ = form->addSection();
    auto* label = new QWidget;
    auto* labelRow = new QHBoxLayout(label);
    labelRow->setContentsMargins(0, 0, 0, 0);
    labelRow->setSpacing(Space::s);
    whereSymbol_ = new NoteLabel(15, Ink::secondary);
    whereSymbol_->setWordWrap(false);
    whereSymbol_->setFont(Theme::shared().symbolFont(15));
    whereText_ = new NoteLabel(TextSize::body, Ink::primary);
    labelRow->addWidget(whereSymbol_, 0, Qt::AlignTop);
    labelRow->addWidget(whereText_, 1);
    where_->add(label);
    whereButton_ = where_->add(new KitButton(KitButton::Style::quiet, {}));

    worktrees_ = form->addSection();
    folder_ = new SettingsField;
    choose_ = new KitButton(KitButton::Style::quiet, {});
    folderRow_ = worktrees_->add(new LabeledRow(folder_));
    folderRow_->addControl(choose_);
    prefix_ = new SettingsField;
    prefixRow_ = worktrees_->add(new LabeledRow(prefix_));

    details_ = form->addSection();
    version_ = new NoteLabel(TextSize::body, Ink::secondary);
    versionRow_ = details_->add(new LabeledRow(version_));
    hostID_ = new NoteLabel(TextSize::body, Ink::secondary);
    hostRow_ = details_->add(new LabeledRow(hostID_));
    data_ = new LinkButton({}, 13);
    // A folder keeps its start and its end in sight.
    data_->setElideMode(Qt::ElideMiddle);
    dataRow_ = details_->add(new LabeledRow(data_));

    auto* note = form->addSection();
    privacy_ = note->add(new NoteLabel(TextSize::label));

    folder_->edited = [this](const std::string& text) { settings_.setFolder(text); };
    prefix_->edited = [this](const std::string& text) { settings_.setBranchPrefix(text); };
    folder_->submitted = [this] { settings_.submit(); };
    prefix_->submitted = [this] { settings_.submit(); };
    connect(choose_, &QAbstractButton::clicked, this,
            [this, &chooser] { settings_.chooseFolder(chooser, localizer_); });
    connect(data_, &QAbstractButton::clicked, this, [this, &desktop] { settings_.openData(desktop); });
    connect(whereButton_, &QAbstractButton::clicked, this, [this] {
        auto button = whereTasksRun(model_, localizer_).button;
        if (!button) return;
        if (!button->ask) return settings_.perform(button->action);
        askRemoval(window(), *button->ask, [this, pane = QPointer(this), action = button->action](bool go) {
            if (go && pane) settings_.perform(action);
        });
    });

    settings_.draft.changed = [this](bool replaced) { render(replaced); };
    observing_ = followModel(
        model_, this,
        {AppModel::pSettings, AppModel::pHost, AppModel::pLink, AppModel::pEngine, AppModel::pStartsAtLogin},
        [this](const ModelChanges& changes) {
            // A draft replaced by the model's settings has drawn itself; cut off, it drops what was not sent.
            if ((changes.has(AppModel::pSettings) || model_.cutOff()) && settings_.draft.follow()) return;
            render();
        });
    render();
}

void SettingsHostPane::appear() {
    settings_.draft.appear();
    render(true);
}

void SettingsHostPane::disappear() {
    settings_.disappear();
}

void SettingsHostPane::render(bool force) {
    const auto view = settings_.view(homeFolder(), localizer_);
    whereSymbol_->setText(symbolText(view.where.symbol));
    whereText_->setText(qs(view.where.note ? view.where.text + "\n" + *view.where.note : view.where.text));
    whereButton_->setVisible(view.where.button.has_value());
    if (view.where.button) whereButton_->setText(qs(view.where.button->title));
    folderRow_->setTitle(qs(view.folder.title));
    folder_->render(view.folder, force);
    prefixRow_->setTitle(qs(view.branchPrefix.title));
    prefix_->render(view.branchPrefix, force);
    holdControls({folder_, choose_, prefix_}, view.why);
    details_->setVisible(view.details.has_value());
    if (view.details) {
        version_->setText(qs(view.details->version));
        hostID_->setText(qs(view.details->hostID));
        data_->setText(qs(view.details->data));
        setPlainToolTip(data_, qs(view.details->data));
    }
    where_->setHeader(qs(localizer_.tr(Loc("Where tasks run"))));
    worktrees_->setHeader(qs(localizer_.tr(Loc("Worktrees"))));
    details_->setHeader(qs(localizer_.tr(Loc("Details"))));
    choose_->setText(qs(localizer_.tr(Loc("Choose…"))));
    versionRow_->setTitle(qs(localizer_.tr(Loc("Version"))));
    hostRow_->setTitle(qs(localizer_.tr(Loc("Host ID"))));
    dataRow_->setTitle(qs(localizer_.tr(Loc("Data"))));
    privacy_->setText(qs(localizer_.tr(Loc(
        "Source code and task history stay on this Mac. Fern Bright has no model credentials and no cloud "
        "account."))));
}

void SettingsHostPane::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) render();
    SettingsPane::changeEvent(event);
}

} // namespace fb
