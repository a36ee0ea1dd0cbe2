#include "SettingsProjectsPane.hpp"

#include "Buttons.hpp"
#include "FernbrightMac/Core/Paths.hpp"
#include "RemovalQuestion.hpp"
#include "SettingsControls.hpp"
#include "Theme.hpp"

#include <QEvent>
#include <QVBoxLayout>

namespace fb {

namespace {

/// One project: its folder, its two commands with their hints, and "Remove…".
class ProjectSectionBox : public SettingsSection {
public:
    ProjectSectionBox(ProjectSettings& pane, UUID project) {
        path_ = add(new NoteLabel(11));
        path_->setFont(Theme::shared().font(11, QFont::Normal, true));
        path_->setTextInteractionFlags(Qt::TextSelectableByMouse);
        check_ = new SettingsField(true);
        checkRow_ = add(new LabeledRow(check_));
        checkHint_ = add(new NoteLabel(11));
        setup_ = new SettingsField(true);
        setupRow_ = add(new LabeledRow(setup_));
        setupHint_ = add(new NoteLabel(11));
        remove_ = new KitButton(KitButton::Style::quiet, {});
        remove_->setDestructive(true);
        add(remove_);
        check_->edited = [&pane, project](const std::string& text) { pane.setCheck(project, text); };
        setup_->edited = [&pane, project](const std::string& text) { pane.setSetup(project, text); };
        check_->submitted = [&pane, project] { pane.commit(project); };
        setup_->submitted = [&pane, project] { pane.commit(project); };
        QObject::connect(remove_, &QAbstractButton::clicked, remove_,
                         [&pane, project] { pane.askRemoval(project); });
    }

    void present(const ProjectSectionView& view, Localizer& localizer, bool force) {
        setHeader(qs(view.header));
        path_->setText(qs(view.path));
        checkRow_->setTitle(qs(view.check.title));
        check_->present(view.check, force);
        setupRow_->setTitle(qs(view.setup.title));
        setup_->present(view.setup, force);
        checkHint_->setText(qs(localizer.tr(
            Loc("Runs in the task's worktree after every saved result. Exit code 0 means verified."))));
        setupHint_->setText(qs(localizer.tr(Loc("Runs once in each new worktree before the agent starts."))));
        remove_->setText(qs(localizer.tr(Loc("Remove…"))));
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
    : SettingsPane(parent), model_(model), localizer_(localizer), pane_(model) {
    auto* form = new SettingsForm;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(form);
    empty_ = new NoteLabel(13);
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

    pane_.changed = [this](bool replaced) { render(replaced); };
    observing_ = model_.observe([this](int property) {
        if (property == AppModel::pProjects) {
            pane_.follow();
            render();
        }
        if (property == AppModel::pRepos) render();
    });
    language_ = localizer_.observe([this](AppLanguage) { render(); });
    retranslate();
    render();
}

void SettingsProjectsPane::appear() {
    pane_.appear();
}

void SettingsProjectsPane::disappear() {
    pane_.disappear();
}

void SettingsProjectsPane::render(bool force) {
    const auto view = pane_.view(homeFolder(), localizer_);
    empty_->setVisible(view.empty.has_value());
    empty_->setText(qs(view.empty.value_or("")));
    {
        auto pass = sections_->pass();
        for (const auto& project : view.projects) {
            auto& section = pass.row<ProjectSectionBox>(
                project.id.string(), [&] { return new ProjectSectionBox(pane_, project.id); });
            section.present(project, localizer_, force);
        }
    }
    if (view.removal && !question_) ask(*view.removal);
}

void SettingsProjectsPane::ask(const RemovalView& removal) {
    question_ = askRemoval(window(), removal, [this](bool remove) {
        if (remove)
            pane_.confirmRemoval();
        else
            pane_.dismissRemoval();
    });
}

void SettingsProjectsPane::retranslate() {
    add_->setText(qs(localizer_.tr(Loc("Add Repository…"))));
}

void SettingsProjectsPane::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) retranslate();
    SettingsPane::changeEvent(event);
}

} // namespace fb
