#include "SettingsDraft.hpp"

namespace fb {

void SettingsDraft::appear() {
    replace(model_.settings());
}

void SettingsDraft::follow() {
    if (model_.settings() != value_) replace(model_.settings());
}

bool SettingsDraft::edit(const std::function<void(HostSettings&)>& change) {
    HostSettings next = value_;
    change(next);
    return replace(std::move(next));
}

void SettingsDraft::commit() {
    if (value_ == model_.settings()) return;
    model_.run(CommandOp{CommandOp::updateSettings{value_}});
}

bool SettingsDraft::replace(HostSettings next) {
    if (next == value_) return false;
    value_ = std::move(next);
    if (changed) changed();
    return true;
}

} // namespace fb
