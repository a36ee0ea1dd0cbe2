#include "SettingsGeneralPane.hpp"

#include "LanguageControls.hpp"
#include "ModePicker.hpp"
#include "SettingsControls.hpp"

#include <QEvent>
#include <QVBoxLayout>

namespace fb {

SettingsGeneralPane::SettingsGeneralPane(AppModel& model, Localizer& localizer, QWidget* parent)
    : SettingsPane(parent), model_(model), localizer_(localizer), pane_(model) {
    auto* form = new SettingsForm;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(form);

    auto* interface = form->addSection();
    mode_ = new ModePicker(model);
    interfaceRow_ = interface->add(new LabeledRow(mode_));
    modeNote_ = interface->add(new NoteLabel(12));
    appearance_ = new Segments(allCases<Appearance>().size());
    // At its own width, at the row's end like the pickers above and below it.
    appearance_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    appearanceRow_ = interface->add(new LabeledRow(appearance_));
    interface->add(new LanguageSwitch(localizer, true));

    tasks_ = form->addSection();
    agent_ = new ChoiceBox;
    agentRow_ = tasks_->add(new LabeledRow(agent_));
    access_ = new ChoiceBox;
    accessRow_ = tasks_->add(new LabeledRow(access_));
    accessNote_ = tasks_->add(new NoteLabel(12));

    limits_ = form->addSection();
    for (auto limit : allLimits) {
        auto* stepper = limits_->add(new Stepper);
        steppers_[std::size_t(limit)] = stepper;
        stepper->stepped = [this, limit](int direction) { pane_.step(limit, direction); };
    }

    appearance_->picked = [this](int index) {
        model_.setAppearance(allCases<Appearance>()[std::size_t(index)]);
    };
    agent_->picked = [this](int index) { pane_.setAgent(allCases<AgentKind>()[std::size_t(index)]); };
    access_->picked = [this](int index) { pane_.setAccess(allCases<AccessMode>()[std::size_t(index)]); };
    pane_.draft.changed = [this](bool) { render(); };
    observing_ = model_.observe([this](int property) {
        if (property == AppModel::pSettings) pane_.draft.follow();
        if (property == AppModel::pMode || property == AppModel::pAppearance) render();
    });
    language_ = localizer_.observe([this](AppLanguage) { render(); });
    retranslate();
    render();
}

void SettingsGeneralPane::appear() {
    pane_.draft.appear();
}

void SettingsGeneralPane::disappear() {
    pane_.disappear();
}

void SettingsGeneralPane::render() {
    const auto view = pane_.view(localizer_);
    mode_->present();
    modeNote_->setText(qs(view.modeNote));
    appearance_->present(optionTitles(view.appearance), chosenIndex(view.appearance));
    agent_->present(optionTitles(view.agent), chosenIndex(view.agent));
    access_->present(optionTitles(view.access), chosenIndex(view.access));
    accessNote_->setText(qs(view.accessNote));
    for (const auto& row : view.limits)
        steppers_[std::size_t(row.limit)]->present(row);
    interfaceRow_->setTitle(qs(view.mode.title));
    appearanceRow_->setTitle(qs(view.appearance.title));
    agentRow_->setTitle(qs(view.agent.title));
    accessRow_->setTitle(qs(view.access.title));
}

void SettingsGeneralPane::retranslate() {
    tasks_->setHeader(qs(localizer_.tr(Loc("New tasks"))));
    limits_->setHeader(qs(localizer_.tr(Loc("Limits"))));
}

void SettingsGeneralPane::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) retranslate();
    SettingsPane::changeEvent(event);
}

} // namespace fb
