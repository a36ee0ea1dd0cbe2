/*
 * Shows a section for each project and passes what the user does there to settings_: typed
 * commands, submitted fields and removal requests. The way back is a view: when settings_ reports
 * a change or the followed parts of the model change, render takes a new view from settings_ and
 * hands each section its own part. Sections are kept by project id between renders, so a section's
 * callbacks and the project it displays stay matched. A pending removal travels in the same view,
 * and render turns it into a question box.
 */
#include "SettingsProjectsPane.hpp"

#include "FernbrightMac/Core/Paths.hpp"
#include "Follow.hpp"
#include "KitButton.hpp"
#include "NoteLabel.hpp"
#include "RemovalQuestion.hpp"
#include "SettingsField.hpp"
#include "SettingsForm.hpp"
#include "Text.hpp"
#include "Theme.hpp"

#include <QEvent>
#include <QVBoxLayout>

namespace fb {

namespace {

/// One project: its folder, its two commands with their hints, and "Remove…".
class ProjectSectionBox : public SettingsSection {
public:
    // Builds and wires the widgets once; the titles, hints and button text come later, from
    // render. The callbacks hold the project's id by value and the pane's settings_ by reference,
    // so a section stays bound to the project it was made for.
    ProjectSectionBox(ProjectSettings& settings, UUID project) {
        path_ = add(new NoteLabel(TextSize::small));
        path_->setFont(Theme::shared().font(TextSize::small, QFont::Normal, true));
        path_->setTextInteractionFlags(Qt::TextSelectableByMouse);
        check_ = new SettingsField(true);
        checkRow_ = add(new LabeledRow(check_));
        checkHint_ = add(new NoteLabel(TextSize::small));
        setup_ = new SettingsField(true);
        setupRow_ = add(new LabeledRow(setup_));
        setupHint_ = add(new NoteLabel(TextSize::small));
        remove_ = new KitButton(KitButton::Style::quiet, {});
        remove_->setDestructive(true);
        add(remove_);
        check_->edited = [&settings, project](const std::string& text) { settings.setCheck(project, text); };
        setup_->edited = [&settings, project](const std::string& text) { settings.setSetup(project, text); };
        // The commit names the project and not the field, so submitting either field makes the
        // same call.
        check_->submitted = [&settings, project] { settings.commit(project); };
        setup_->submitted = [&settings, project] { settings.commit(project); };
        // The button is also the connection's context, so the connection ends with the button.
        QObject::connect(remove_, &QAbstractButton::clicked, remove_,
                         [&settings, project] { settings.askRemoval(project); });
    }

    // Runs on every pass of the pane, so it sets all texts again, which also covers a language
    // change. The force flag goes to the two fields alone, and the reason in why applies to the
    // fields and the remove button alike.
    void render(const ProjectSectionView& view, Localizer& localizer, bool force,
                const std::optional<std::string>& why) {
        setHeader(qs(view.header));
        path_->setText(qs(view.path));
        checkRow_->setTitle(qs(view.check.title));
        check_->render(view.check, force);
        setupRow_->setTitle(qs(view.setup.title));
        setup_->render(view.setup, force);
        checkHint_->setText(qs(localizer.tr(
            Loc("Runs in the task's worktree after every saved result. Exit code 0 means verified."))));
        setupHint_->setText(qs(localizer.tr(Loc("Runs once in each new worktree before the agent starts."))));
        remove_->setText(qs(localizer.tr(Loc("Remove…"))));
        holdControls({check_, setup_, remove_}, why);
    }

private:
    NoteLabel* path_;
    LabeledRow* checkRow_;
    SettingsField* check_;
    NoteLabel* checkHint_;
    LabeledRow* setupRow_;
    SettingsField* setup_;
    NoteLabel* setupHint_;
    KitButton* remove_;
};

} // namespace

SettingsProjectsPane::SettingsProjectsPane(AppModel& model, Localizer& localizer, QWidget* parent)
    : SettingsPane(parent), model_(model), localizer_(localizer), settings_(model) {
    auto* form = new SettingsForm;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(form);
    empty_ = new NoteLabel(TextSize::body);
    // The note for an empty list and the list itself take the first two places in the form's
    // stack, in that order.
    form->stack().insertWidget(0, empty_);
    auto* list = new QWidget;
    auto* listLayout = new QVBoxLayout(list);
    listLayout->setContentsMargins(0, 0, 0, 0);
    listLayout->setSpacing(18);
    form->stack().insertWidget(1, list);
    sections_ = std::make_unique<KeyedRows>(*listLayout);
    auto* adding = form->addSection();
    add_ = adding->add(new KitButton(KitButton::Style::quiet, {}));
    connect(add_, &QAbstractButton::clicked, this, [this] { model_.addRepository(); });

    // The replaced flag becomes force: after a refill the fields must take the new text even while
    // one is being typed in.
    settings_.changed = [this](bool replaced) { render(replaced); };
    observing_ =
        followModel(model_, this, {AppModel::pProjects, AppModel::pRepos, AppModel::pLink},
                    [this](const ModelChanges& changes) {
                        // Refilled sections have drawn themselves; cut off, they drop what was
                        // not sent.
                        if ((changes.has(AppModel::pProjects) || model_.cutOff()) && settings_.follow())
                            return;
                        render();
                    });
    render();
}

void SettingsProjectsPane::appear() {
    settings_.appear();
}

void SettingsProjectsPane::disappear() {
    settings_.disappear();
}

void SettingsProjectsPane::render(bool force) {
    const auto view = settings_.view(homeFolder(), localizer_);
    empty_->setVisible(view.empty.has_value());
    // With projects present there is no note, so the hidden label is given an empty text.
    empty_->setText(qs(view.empty.value_or("")));
    {
        auto pass = sections_->pass();
        for (const auto& project : view.projects) {
            // The key is the id the new section captures. Keying by position instead would leave
            // callbacks pointing at another project once the list shifts.
            auto& section = pass.row<ProjectSectionBox>(
                project.id.string(), [&] { return new ProjectSectionBox(settings_, project.id); });
            section.render(project, localizer_, force, view.why);
        }
    }
    add_->setText(qs(localizer_.tr(Loc("Add Repository…"))));
    holdControls({add_}, view.why);
    // Render can run again while the box is open and the view still carries the removal; question_
    // stops a second box. As a QPointer it turns null when the box is deleted, so a later removal
    // can ask again.
    if (view.removal && !question_) ask(*view.removal);
}

void SettingsProjectsPane::ask(const RemovalView& removal) {
    question_ = askRemoval(window(), removal, [this](bool remove) {
        if (remove)
            settings_.confirmRemoval();
        else
            settings_.dismissRemoval();
    });
}

void SettingsProjectsPane::changeEvent(QEvent* event) {
    // Rendered without force, so a language change does not replace the text of a field being
    // typed in.
    if (event->type() == QEvent::LanguageChange) render();
    SettingsPane::changeEvent(event);
}

} // namespace fb
