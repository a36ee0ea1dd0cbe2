#include "SettingsGeneralPane.hpp"

#include "ChoiceBox.hpp"
#include "Follow.hpp"
#include "LanguageSwitch.hpp"
#include "ModePicker.hpp"
#include "NoteLabel.hpp"
#include "Segments.hpp"
#include "SettingsForm.hpp"
#include "Stepper.hpp"
#include "Theme.hpp"

#include <QEvent>
#include <QVBoxLayout>

namespace fb {

SettingsGeneralPane::SettingsGeneralPane(AppModel& model, Localizer& localizer, QWidget* parent)
    : SettingsPane(parent), model_(model), localizer_(localizer), settings_(model) {
    auto* form = new SettingsForm;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(form);

    auto* interface = form->addSection();
    mode_ = new ModePicker;
    interfaceRow_ = interface->add(new LabeledRow(mode_));
    modeNote_ = interface->add(new NoteLabel(TextSize::label));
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
    accessNote_ = tasks_->add(new NoteLabel(TextSize::label));

    limits_ = form->addSection();
    for (auto limit : allLimits) {
        auto* stepper = limits_->add(new Stepper);
        steppers_[std::size_t(limit)] = stepper;
        stepper->stepped = [this, limit](int direction) { settings_.step(limit, direction); };
    }

    mode_->picked = [this](ViewMode mode) { model_.setMode(mode); };
    appearance_->picked = [this](int index) {
        model_.setAppearance(allCases<Appearance>()[std::size_t(index)]);
    };
    agent_->picked = [this](int index) { settings_.setAgent(allCases<AgentKind>()[std::size_t(index)]); };
    access_->picked = [this](int index) { settings_.setAccess(allCases<AccessMode>()[std::size_t(index)]); };
    settings_.draft.changed = [this](bool) { render(); };
    observing_ = followModel(
        model_, this, {AppModel::pSettings, AppModel::pMode, AppModel::pAppearance, AppModel::pLink},
        [this](const ModelChanges& changes) {
            // A draft replaced by the model's settings has drawn itself; cut off,
            // it drops what was not sent.
            if ((changes.has(AppModel::pSettings) || model_.cutOff()) && settings_.draft.follow()) return;
            render();
        });
    render();
}

void SettingsGeneralPane::appear() {
    settings_.draft.appear();
}

void SettingsGeneralPane::disappear() {
    settings_.disappear();
}

void SettingsGeneralPane::render() {
    const auto view = settings_.view(localizer_);
    mode_->render(model_.mode());
    modeNote_->setText(qs(view.modeNote));
    appearance_->render(optionTitles(view.appearance), chosenIndex(view.appearance));
    agent_->render(optionTitles(view.agent), chosenIndex(view.agent));
    access_->render(optionTitles(view.access), chosenIndex(view.access));
    accessNote_->setText(qs(view.accessNote));
    for (const auto& row : view.limits)
        steppers_[std::size_t(row.limit)]->render(row);
    holdControls({agent_, access_}, view.why);
    for (auto* stepper : steppers_)
        holdControls({stepper}, view.why);
    interfaceRow_->setTitle(qs(view.mode.title));
    appearanceRow_->setTitle(qs(view.appearance.title));
    agentRow_->setTitle(qs(view.agent.title));
    accessRow_->setTitle(qs(view.access.title));
    tasks_->setHeader(qs(localizer_.tr(Loc("New tasks"))));
    limits_->setHeader(qs(localizer_.tr(Loc("Limits"))));
}

void SettingsGeneralPane::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) render();
    SettingsPane::changeEvent(event);
}

} // namespace fb
