#include "AppModel.hpp"

namespace fb {

namespace {

/// Sends the command, drops its receipt and reloads the phone-access status.
asio::awaitable<void> performAndReload(AppModel& model, CommandOp op) {
    co_await model.perform(std::move(op));
    co_await model.loadRemote();
}

} // namespace

void AppModel::setRemoteAccess(bool on) {
    spawn(performAndReload(*this, CommandOp{CommandOp::setRemoteAccess{on}}));
}

void AppModel::setRemoteRelay(bool on) {
    spawn(performAndReload(*this, CommandOp{CommandOp::setRemoteRelay{on}}));
}

void AppModel::removeDevice(const PairedDevice& device) {
    spawn(performAndReload(*this, CommandOp{CommandOp::removeDevice{device.id}}));
}

asio::awaitable<void> AppModel::beginPairing() {
    pairingNote.set(std::nullopt);
    CommandOp op{CommandOp::beginPairing{}};
    auto receipt = co_await perform(std::move(op));
    if (!receipt || !receipt->ok) co_return;
    co_await loadRemote();
    pairingOpen.set(true);
}

void AppModel::cancelPairing() {
    pairingOpen.set(false);
    pairingNote.set(std::nullopt);
    spawn(performAndReload(*this, CommandOp{CommandOp::cancelPairing{}}));
}

asio::awaitable<void> AppModel::answerPairing(PairingRequest request, std::string digits, bool allow) {
    CommandOp op{CommandOp::answerPairing{request.device, std::move(digits), allow}};
    auto receipt = co_await perform(std::move(op));
    co_await loadRemote();
    if (allow && (!receipt || !receipt->ok)) {
        // The reason shows once, in the sheet, which stays open.
        if (receipt)
            pairingNote.set(receipt->message);
        else
            pairingNote.set(banner() ? *banner() : env.localizer.tr(Loc("Nothing was paired.")));
        banner.set(std::nullopt);
        co_return;
    }
    pairingOpen.set(false);
}

} // namespace fb
