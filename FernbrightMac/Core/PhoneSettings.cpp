/*
 * Builds the Phone pane's view from the model's remote status and settings, and hands the pane's
 * actions back to the model. Between appear() and disappear() a coroutine reloads the status and
 * calls `changed` after each reload, and view() reads whatever the model holds at that moment. The
 * coroutine shares a cancel flag with the pane and reaches the pane itself through a weak pointer,
 * so it can outlast the pane without touching it.
 */
#include "PhoneSettings.hpp"

#include "Format.hpp"
#include "LastKnown.hpp"

#include "FBCore/Unicode.hpp"

#include <algorithm>

namespace fb {

using namespace std::chrono_literals;

// The model is lowercased before the search, so "iPad14,1" is found as "ipad14,1"; an empty model
// gives "iphone".
std::string deviceSymbol(const std::string& model) {
    return unicode::lowercased(model).find("ipad") != std::string::npos ? "ipad" : "iphone";
}

/// The loop's own flag, so that a loop still asleep when the pane comes back ends by itself.
struct PhoneSettings::Refresh {
    bool cancelled = false;
};

// `alive` holds the pane's own address and goes with the pane, after which the loop's weak pointer
// no longer locks.
PhoneSettings::PhoneSettings(AppModel& model)
    : model_(model), alive(std::make_shared<PhoneSettings*>(this)) {}

// The loop co-owns its flag and would go on reloading after the pane is gone unless it is
// cancelled here.
PhoneSettings::~PhoneSettings() {
    disappear();
}

void PhoneSettings::notify() {
    if (changed) changed();
}

RemoteStatus PhoneSettings::status() const {
    if (const auto& remote = model_.remote()) return *remote;
    RemoteStatus placeholder;
    placeholder.enabled = model_.settings().remoteAccess;
    return placeholder;
}

std::string PhoneSettings::detail(const PairedDevice& device, bool relayed, Date now, Localizer& localizer) {
    const auto paired = Format::skeleton(device.pairedAt, "MMMd", localizer);
    if (device.connected && relayed) return localizer.tr(Loc("Paired %@ · Connected through iCloud", paired));
    if (device.connected) return localizer.tr(Loc("Paired %@ · Connected", paired));
    if (!device.lastSeen) return localizer.tr(Loc("Paired %@ · Not seen yet", paired));
    const double age = now.secondsSince(*device.lastSeen);
    // A last-seen time slightly ahead of `now` gives a negative age, which also reads as just now;
    // from 10 seconds on the span is written out.
    if (age < 10) return localizer.tr(Loc("Paired %@ · Last seen just now", paired));
    return localizer.tr(Loc("Paired %@ · Last seen %@ ago", paired, Format::span(age, localizer)));
}

void PhoneSettings::appear() {
    // A second call while a loop runs must not start another one beside it.
    if (refresh_) return;
    refresh_ = std::make_shared<Refresh>();
    // The lambda captures nothing and takes its state as parameters, which the coroutine keeps in
    // its own frame; captures would be lost with the temporary lambda once the coroutine suspends.
    model_.spawn([](AppModel& model, std::shared_ptr<Refresh> refresh,
                    std::weak_ptr<PhoneSettings*> pane) -> asio::awaitable<void> {
        while (!refresh->cancelled) {
            co_await model.loadRemote();
            // The pane may have disappeared during the reload, so the flag is read again before
            // anyone is notified.
            if (refresh->cancelled) break;
            // The lock lasts only for this call, so the sleeping loop does not keep the pointer
            // alive.
            if (auto self = pane.lock()) (*self)->notify();
            co_await model.sleep(1s);
        }
    }(model_, refresh_, alive));
}

void PhoneSettings::disappear() {
    // The flag is set before the pane lets go of it. If appear() follows during the loop's sleep,
    // it makes a new flag, and the old loop still finds its own one set.
    if (refresh_) refresh_->cancelled = true;
    refresh_.reset();
}

void PhoneSettings::setAccess(bool on) {
    model_.setRemoteAccess(on);
}

void PhoneSettings::setRelay(bool on) {
    model_.setRemoteRelay(on);
}

void PhoneSettings::pair() {
    model_.spawn(model_.beginPairing());
}

void PhoneSettings::sheetDismissed() {
    // When the model has already closed the pairing, there is nothing left to cancel.
    if (model_.pairingOpen()) model_.cancelPairing();
}

void PhoneSettings::askRemoval(const std::string& device) {
    // status() returns a copy, so it is kept here for both iterators to belong to the same list.
    const auto devices = status().devices;
    auto found =
        std::find_if(devices.begin(), devices.end(), [&](const PairedDevice& d) { return d.id == device; });
    if (found == devices.end()) return;
    // The whole device is copied, so the question keeps its name and can still be confirmed if a
    // reload replaces the list meanwhile.
    removing_ = *found;
    notify();
}

void PhoneSettings::confirmRemoval() {
    // The removal is sent first, because dismissRemoval() clears the device it needs.
    if (removing_) model_.removeDevice(*removing_);
    dismissRemoval();
}

void PhoneSettings::dismissRemoval() {
    // Without an open question nothing changes, so `changed` is not called.
    if (!removing_) return;
    removing_.reset();
    notify();
}

PhoneView PhoneSettings::view(Date now, Localizer& localizer) const {
    const auto status = this->status();
    const auto& settings = model_.settings();
    PhoneView view;
    view.access = {
        localizer.tr(Loc("Let paired phones connect")), settings.remoteAccess,
        localizer.tr(Loc("An iPhone or iPad can then follow tasks, start new ones and answer "
                         "approvals. It connects straight to this Mac over your local network or a "
                         "VPN. Every message is encrypted end to end and signed by the device that "
                         "sent it."))};
    if (auto why = cutOffReason(model_)) view.why = localizer.tr(*why);
    if (removing_)
        view.removal =
            RemovalView{localizer.tr(Loc("Remove “%@”?", removing_->name)),
                        localizer.tr(Loc(
                            "It is disconnected at once and cannot connect again until it is paired again.")),
                        localizer.tr(Loc("Remove")), localizer.tr(Loc("Cancel"))};
    // The sections follow the status, while the switch above shows the saved setting. The reason
    // and the removal question are filled in before this return, so they appear even when access
    // is off.
    if (!status.enabled) return view;

    RelayView relay;
    relay.toggle = {
        localizer.tr(Loc("Reach this Mac through iCloud when away")), settings.remoteRelay,
        localizer.tr(
            Loc("When a paired phone is not on this Mac's network, its messages wait in your own iCloud "
                "until this Mac collects them, and the answers come back the same way. They are "
                "encrypted before they leave either device, are deleted once collected, and never pass "
                "through Fern Bright's servers: there are none. The phone and this Mac must use the "
                "same Apple Account."))};
    if (status.relay.enabled) {
        // A problem is tested before readiness, so a relay that reports both shows the problem.
        if (!status.relay.problem.empty())
            relay.status = StatusLine{"exclamationmark.triangle.fill", localizer.trText(status.relay.problem),
                                      Ink::warn};
        else if (status.relay.ready)
            relay.status = StatusLine{"checkmark.icloud",
                                      localizer.tr(Loc("Collecting messages from iCloud")), Ink::secondary};
        else
            relay.status = StatusLine{"", localizer.tr(Loc("Starting…")), Ink::secondary};
    }
    view.relay = std::move(relay);

    ThisMacView mac;
    mac.header = localizer.tr(Loc("This Mac"));
    // Here too a problem comes first, and it hides the address rows even while the service
    // listens.
    if (!status.problem.empty()) {
        mac.line = StatusLine{"exclamationmark.triangle.fill", localizer.trText(status.problem), Ink::warn};
    } else if (status.listening) {
        const auto reach = status.addresses.empty()
                               ? localizer.tr(Loc("No network address"))
                               : localizer.tr(Loc("%@, port %@", status.addresses.front(), status.port));
        mac.rows = {{localizer.tr(Loc("Reachable at")), reach},
                    {localizer.tr(Loc("Key fingerprint")), status.fingerprint}};
    } else {
        mac.line = StatusLine{"", localizer.tr(Loc("Starting…")), Ink::secondary};
    }
    view.thisMac = std::move(mac);

    DevicesView devices;
    devices.header = localizer.tr(Loc("Paired devices"));
    if (status.devices.empty()) devices.empty = localizer.tr(Loc("No phone is paired yet."));
    for (const auto& device : status.devices) {
        // Being relayed changes only the wording for a connected device; detail() ignores it for
        // the others.
        const bool relayed =
            std::find(status.relayed.begin(), status.relayed.end(), device.id) != status.relayed.end();
        devices.rows.push_back({device.id, deviceSymbol(device.model), device.name,
                                detail(device, relayed, now, localizer),
                                device.connected ? Ink::accent : Ink::secondary});
    }
    devices.remove = localizer.tr(Loc("Remove…"));
    devices.pair = localizer.tr(Loc("Pair a Phone…"));
    // The comparison is strict: once as many phones are paired as the limit allows, pairing is
    // off.
    devices.canPair = status.listening && std::int64_t(status.devices.size()) < RemoteStatus::deviceLimit;
    view.devices = std::move(devices);

    view.limits = localizer.tr(Loc("A phone cannot add repositories, change check or setup commands, change "
                                   "agent settings, or delete worktrees. Those stay on this Mac."));
    return view;
}

} // namespace fb
