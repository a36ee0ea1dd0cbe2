/*
 * Keeps the new-task composer's state in step with the model and sends the finished task. Project,
 * agent and access choices are written into the model, whose notifications come back through
 * follow(); the other choices edit the state through change(), which tells the observers. A
 * project change reloads the repository facts, and start() runs the creation as a coroutine that
 * may outlive the composer.
 */
#include "Composer.hpp"

#include "DisplayRules.hpp"

namespace fb {

// `alive_` holds the only lasting strong reference to this pointer, so a weak copy stops locking
// once the composer is gone.
Composer::Composer(AppModel& model, std::function<void()> openSettings)
    : model_(model), openSettings_(std::move(openSettings)), alive_(std::make_shared<Composer*>(this)) {
    watching_ = model_.observe([this](int property) {
        switch (property) {
        case AppModel::pMode:
        case AppModel::pHost:
        case AppModel::pSettings:
        case AppModel::pProjects:
        case AppModel::pDraftProject:
        case AppModel::pDraftAgent:
            follow();
            break;
        default:
            break;
        }
    });
}

Composer::~Composer() {
    // A load still in flight is of no use without the composer that asked for it.
    if (reloading_) reloading_->cancel();
}

// Observers hear only of real differences: setting the same text again notifies nobody.
template <class F> void Composer::change(F&& edit) {
    auto before = state_;
    edit(state_);
    if (state_ != before) observers_.notify();
}

void Composer::setPrompt(std::string text) {
    change([&](ComposerState& s) { s.prompt = std::move(text); });
}

void Composer::setTitle(std::string text) {
    change([&](ComposerState& s) { s.title = std::move(text); });
}

void Composer::setModelName(std::string text) {
    change([&](ComposerState& s) { s.modelName = std::move(text); });
}

void Composer::perform(const ComposerAction& action) {
    using A = ComposerAction;
    std::visit(
        [&](const auto& a) {
            using T = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<T, A::chooseProject>) {
                model_.draftProject.set(a.project);
            } else if constexpr (std::is_same_v<T, A::addRepository>) {
                model_.addRepository();
            } else if constexpr (std::is_same_v<T, A::chooseAgent>) {
                model_.draftAgent.set(a.agent);
            } else if constexpr (std::is_same_v<T, A::chooseAccess>) {
                model_.draftAccess.set(a.mode);
            } else if constexpr (std::is_same_v<T, A::chooseModel>) {
                setModelName(a.model);
            } else if constexpr (std::is_same_v<T, A::chooseBudget>) {
                change([&](ComposerState& s) { s.budgetChoice = a.points; });
            } else if constexpr (std::is_same_v<T, A::chooseSpend>) {
                change([&](ComposerState& s) { s.spendChoice = a.dollars; });
            } else if constexpr (std::is_same_v<T, A::chooseOutput>) {
                change([&](ComposerState& s) { s.outputChoice = a.on; });
            } else if constexpr (std::is_same_v<T, A::chooseBase>) {
                change([&](ComposerState& s) { s.baseRef = a.ref; });
            } else if constexpr (std::is_same_v<T, A::toggleDependency>) {
                // erase() returns 0 when the task was not chosen, and only then is it added, so a
                // second toggle undoes the first.
                change([&](ComposerState& s) {
                    if (s.dependsOn.erase(a.task) == 0) s.dependsOn.insert(a.task);
                });
            } else if constexpr (std::is_same_v<T, A::openSettings>) {
                if (openSettings_) openSettings_();
            } else if constexpr (std::is_same_v<T, A::useCheck>) {
                // The whole project record goes back with just its check command replaced; if the
                // project is gone, nothing is sent.
                if (auto project = model_.project(a.project)) {
                    project->testCommand = a.command;
                    model_.run(CommandOp{CommandOp::updateProject{std::move(*project)}});
                }
            }
        },
        action.value);
}

void Composer::start() {
    const auto facts = composerFacts(model_, state_);
    if (!facts.ready || !facts.project) return;
    // Built before the state changes, so the request holds what the user saw when pressing Start.
    auto request = newTask(model_, state_, facts);
    change([](ComposerState& s) { s.starting = true; });
    std::weak_ptr<Composer*> self = alive_;
    model_.spawn(
        [](AppModel& model, NewTask request, std::weak_ptr<Composer*> self) -> asio::awaitable<void> {
            const bool accepted = co_await model.create(std::move(request));
            // The composer may have been destroyed during the wait, so it is reached only through
            // the lock; the task is created either way.
            auto composer = self.lock();
            if (!composer) co_return;
            (*composer)->change([&](ComposerState& s) {
                // A refused task keeps its prompt, title and dependencies for another try. The
                // model name and the other choices stay in both cases.
                if (accepted) {
                    s.prompt.clear();
                    s.title.clear();
                    s.dependsOn.clear();
                }
                s.starting = false;
            });
        }(model_, std::move(request), self));
}

void Composer::shown() {
    // Reloads even for an unchanged project; follow() then finds the same project and only brings
    // the watched agent up to date.
    reload(composerFacts(model_, state_).project);
    follow();
}

void Composer::follow() {
    const auto facts = composerFacts(model_, state_);
    auto project = facts.project ? std::optional<UUID>(facts.project->id) : std::nullopt;
    // The outer optional is empty until shown() has run, so earlier model changes load nothing. An
    // inner empty value means the last reload had no project, which differs from any project
    // chosen later.
    if (reloaded_ && *reloaded_ != project) reload(facts.project);
    if (model_.mode() == ViewMode::simple) {
        // Forgetting the agent here means that leaving Simple mode records the current one without
        // clearing the model name.
        watched_.reset();
        return;
    }
    // A model name belongs to the agent it was chosen for, so it must not carry over to another.
    // The first agent seen is only recorded.
    if (watched_ && *watched_ != facts.chosenAgent) setModelName("");
    watched_ = facts.chosenAgent;
}

void Composer::reload(const std::optional<Project>& project) {
    // Recorded before change() notifies, so a follow() set off by an observer does not start the
    // same reload again.
    reloaded_ = project ? std::optional<UUID>(project->id) : std::nullopt;
    if (reloading_) reloading_->cancel();
    reloading_.reset();
    // Branches and tasks belong to one project, so choices made for the previous one are dropped.
    change([](ComposerState& s) {
        s.baseRef.clear();
        s.dependsOn.clear();
    });
    if (!project) return;
    reloading_ = std::make_shared<Cancellation>();
    model_.spawn(model_.loadRepo(project->id, reloading_));
}

} // namespace fb
