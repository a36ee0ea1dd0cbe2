#include "SettingsDraft.hpp"

#include "LastKnown.hpp"

namespace fb {

SettingsDraft::SettingsDraft(AppModel& model)
    : model_(model), alive(std::make_shared<SettingsDraft*>(this)) {}

void SettingsDraft::appear() {
    replace(model_.settings(), true);
}

bool SettingsDraft::follow() {
    return model_.settings() != value_ && replace(model_.settings(), true);
}

bool SettingsDraft::edit(const std::function<void(HostSettings&)>& change) {
    // Nothing reaches a service that does not answer, and an edit kept for later would act when it wakes.
    if (cutOffReason(model_)) return false;
    HostSettings next = value_;
    change(next);
    return replace(std::move(next), false);
}

void SettingsDraft::commit() {
    if (value_ == model_.settings()) return;
    model_.spawnSend(
        [](AppModel& model, std::weak_ptr<SettingsDraft*> draft, HostSettings sent) -> asio::awaitable<void> {
            // Built before the await: g++ 12 destroys a braced temporary inside a co_await twice.
            CommandOp op{CommandOp::updateSettings{sent}};
            auto receipt = co_await model.perform(std::move(op));
            // perform() has polled: the model holds what the engine stored.
            auto self = draft.lock();
            if (self && receipt && receipt->ok && (*self)->value_ == sent) (*self)->follow();
        }(model_, alive, value_));
}

bool SettingsDraft::replace(HostSettings next, bool fromModel) {
    if (next == value_) return false;
    value_ = std::move(next);
    if (changed) changed(fromModel);
    return true;
}

} // namespace fb
