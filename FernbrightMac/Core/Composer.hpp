#pragma once
// The new-task composer while it is on screen: its state, the choices it writes into the model and into
// its state, the repository facts reloaded for its project, and Start.

#include "ComposerFacts.hpp"
#include "ComposerMenu.hpp"

#include "Subscription.hpp"

#include "FBCore/Cancellation.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace fb {

class Composer {
public:
    /// `openSettings` opens the Settings window for the notices' links.
    Composer(AppModel& model, std::function<void()> openSettings);
    ~Composer();
    Composer(const Composer&) = delete;
    Composer& operator=(const Composer&) = delete;

    const ComposerState& state() const { return state_; }
    /// Tells the observer after every change of the state until the subscription ends.
    [[nodiscard]] Subscription observe(std::function<void()> observer) {
        return observers_.add(std::move(observer));
    }

    void setPrompt(std::string text);
    void setTitle(std::string text);
    void setModelName(std::string text);
    void perform(const ComposerAction& action);
    /// Sends the task when Start is possible; Start is not possible again until the engine has answered.
    void start();

    /// Each time the composer is shown: clears the base branch and the dependencies and loads the
    /// project's repository facts, cancelling an earlier load. Later changes of project do the same.
    void shown();

private:
    /// After a change of the model: a change of project reloads its facts; outside Simple mode a change of
    /// the chosen agent clears the model name.
    void follow();
    template <class F> void change(F&& edit);
    void reload(const std::optional<Project>& project);

    AppModel& model_;
    std::function<void()> openSettings_;
    Observers<> observers_;
    ComposerState state_;
    /// The project of the last reload; none before the first.
    std::optional<std::optional<UUID>> reloaded_;
    std::shared_ptr<Cancellation> reloading_;
    /// The agent the model row last saw; none while the row is hidden.
    std::optional<AgentKind> watched_;
    /// Held weakly by the start in flight.
    std::shared_ptr<Composer*> alive_;
    Subscription watching_;
};

} // namespace fb
