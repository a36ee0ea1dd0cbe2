#pragma once
// A settings pane's own whole copy of the engine's settings: refilled from the model when the pane appears
// and whenever the model's settings change to something else, and sent whole, only when it differs.

#include "AppModel.hpp"

#include <functional>
#include <memory>

namespace fb {

class SettingsDraft {
public:
    /// Holds the defaults until the pane first appears.
    explicit SettingsDraft(AppModel& model);
    SettingsDraft(const SettingsDraft&) = delete;
    SettingsDraft& operator=(const SettingsDraft&) = delete;

    const HostSettings& value() const { return value_; }
    AppModel& model() const { return model_; }
    /// Called after every change of the value; `replaced` when it came from the model rather than an edit,
    /// so that fields show it even while the user types in them.
    std::function<void(bool replaced)> changed;

    /// The pane appeared: the draft becomes the model's settings, dropping what was not committed.
    void appear();
    /// The model's settings changed while the pane is shown, or the window was cut off from the service (an
    /// edit not yet sent could only act once it wakes): they replace the draft when they differ. Whether
    /// they did (and `changed` was called).
    bool follow();
    /// The user's edit; nothing is sent. Whether it changed the draft: never while cut off from the service.
    bool edit(const std::function<void(HostSettings&)>& change);
    /// Sends the whole draft with `updateSettings` when it differs from the model's settings. Once the
    /// engine has taken it, an untouched draft shows what the engine kept, even when that equals what
    /// the model held before (a refused branch prefix sent over the default one).
    void commit();

private:
    bool replace(HostSettings next, bool fromModel);

    AppModel& model_;
    HostSettings value_;
    /// Held weakly by a commit waiting for its answer.
    std::shared_ptr<SettingsDraft*> alive;
};

} // namespace fb
