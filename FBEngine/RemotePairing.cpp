// The pairing window: opening it, the phone's request, the Mac user's answer, closing it, and releasing it
// when its phone goes away.

#include "FBEngine/Remote.hpp"

#include "FBCore/Assert.hpp"
#include "FBCore/HostError.hpp"
#include "FBCore/TextBound.hpp"
#include "FBCore/Unicode.hpp"
#include "FBLink/PairingOffer.hpp"
#include "FBStore/Store.hpp"

#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>

namespace fb {

namespace {

constexpr std::size_t nameLength = 40;
const char* const expiredText = "The pairing code is no longer valid. Show a new one on the Mac.";

/// Visible characters, line feeds and tabs as spaces, trimmed, at most 40 characters.
std::string clean(std::string_view text) {
    std::string shown = TextBound::visible(text);
    for (char& c : shown) {
        if (c == '\n' || c == '\t') c = ' ';
    }
    return std::string(unicode::firstCharacters(unicode::trimmed(shown, unicode::isBlank), nameLength));
}

HostError deviceLimitReached() {
    return HostError(std::to_string(RemoteStatus::deviceLimit) +
                     " devices are already paired. Remove one first.");
}

} // namespace

// Opens a new window in place of the current one. The checks above closePairing leave an open
// window untouched when they fail; the missing address is found only afterwards, and then no
// window remains.
void Remote::beginPairing() {
    FB_ASSERT(host->onEngineThread());
    if (!host->settings().remoteAccess || !listener || !identity)
        throw HostError("Turn on phone access first.");
    if (std::int64_t(devices.size()) >= RemoteStatus::deviceLimit) throw deviceLimitReached();
    closePairing("A new pairing code was shown on the Mac.");
    PairingOffer offer{identity->publicKey(),
                       host->computerName(),
                       {},
                       PairingOffer::newSecret(),
                       host->now().adding(OpenPairing::lifetime)};
    for (const std::string& address : addresses())
        offer.endpoints.push_back({address, port});
    if (offer.endpoints.empty()) throw HostError("This Mac has no network address a phone could reach.");
    OpenPairing opened;
    opened.secret = offer.secret;
    opened.link = offer.link();
    opened.expiresAt = offer.expiresAt;
    pairing = std::move(opened);
}

// Records the phone's request in the window and suspends until the Mac user answers or the window
// closes. The arguments are taken by value because the body runs later, on the engine's executor.
asio::awaitable<PairAnswer> Remote::pairingAsked(PairAsk ask, Bytes key, std::string code, UUID peer) {
    FB_ASSERT(host->onEngineThread());
    if (!pairing || pairing->holder != peer || pairing->waiter || pairing->expiresAt <= host->now())
        co_return PairAnswer{false, expiredText, ""};
    std::string name = clean(ask.device.name);
    if (name.empty()) name = "Unnamed device";
    pairing->key = key;
    pairing->code = digits(code);
    pairing->info = DeviceInfo{name, clean(ask.device.model), clean(ask.device.system)};
    pairing->request = PairingRequest{LinkIdentity::id(key), name, pairing->info.model};
    // Shared with the window, so this coroutine can still read its answer after `pairing` has been
    // reset.
    auto waiter = std::make_shared<OpenPairing::Waiter>(host->executor());
    pairing->waiter = waiter;
    // The timer serves as a signal: with the latest possible deadline it does not run out by
    // itself, and the loop goes back to waiting if it wakes without an answer.
    waiter->wake.expires_at(asio::steady_timer::time_point::max());
    while (!waiter->answer) {
        std::error_code ignored;
        // A cancelled wait reports an error, which would be thrown here if it were not redirected.
        co_await waiter->wake.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
    co_return *waiter->answer;
}

void Remote::answerPairing(const std::string& device, const std::string& code, bool allow) {
    FB_ASSERT(host->onEngineThread());
    if (!pairing || !pairing->request || pairing->request->device != device || !pairing->waiter)
        throw HostError("That pairing request is no longer open.");
    if (!allow) {
        // The waiter is copied first, since resetting the window drops the window's own pointer to
        // it.
        auto waiter = pairing->waiter;
        pairing.reset();
        waiter->resume(PairAnswer{false, "Pairing was declined on the Mac.", ""});
        return;
    }
    if (pairing->expiresAt <= host->now()) {
        closePairing(expiredText);
        throw HostError("The pairing code expired. Show a new one.");
    }
    // A code allows a single attempt. With "123456" expected, "123 456" passes, while "12345"
    // closes the window and the phone is refused.
    if (pairing->code.size() != 6 || digits(code) != pairing->code) {
        closePairing(
            "The digits typed on the Mac were not this phone's. Show a new code on the Mac and try again.");
        throw HostError("Those are not the digits of the device that asked. Nothing was paired. Show a new "
                        "code and try again.");
    }
    // A device that is already paired may pair again at the limit, because it replaces its own
    // entry. This throw leaves the window open, so the request can be answered again after another
    // device is removed.
    if (!devices.contains(device) && std::int64_t(devices.size()) >= RemoteStatus::deviceLimit)
        throw deviceLimitReached();
    PairedDevice paired{device,       pairing->info.name, pairing->info.model, pairing->info.system,
                        pairing->key, host->now(),        std::nullopt,        false};
    // The store comes first: if it throws, nothing is paired in memory and the phone goes on
    // waiting. The phone hears of success only once both have the device.
    host->store().save(paired);
    devices[device] = paired;
    auto waiter = pairing->waiter;
    pairing.reset();
    waiter->resume(PairAnswer{true, "", host->computerName()});
    try {
        bump();
    } catch (const std::exception&) {
    }
}

// Does nothing without a window. A phone that is waiting gets the text as its refusal.
void Remote::closePairing(const std::string& text) {
    FB_ASSERT(host->onEngineThread());
    if (!pairing) return;
    auto waiter = pairing->waiter;
    pairing.reset();
    if (waiter) waiter->resume(PairAnswer{false, text, ""});
}

void Remote::pairingAbandoned(const UUID& peer) {
    FB_ASSERT(host->onEngineThread());
    // The watcher in RemotePeer::pair and peerClosed may both report the same phone. The first
    // call clears the holder, so the second ends here.
    if (!pairing || pairing->holder != peer) return;
    // The empty answer lets the suspended pairingAsked finish.
    if (pairing->waiter) pairing->waiter->resume(PairAnswer{false, "", ""});
    pairing->waiter = nullptr;
    pairing->request.reset();
    pairing->holder.reset();
    pairing->code = "";
    pairing->abandoned += 1;
    // Until the limit is reached, the window stays open with the same secret, so another attempt
    // can use the code still on show.
    if (pairing->abandoned >= OpenPairing::abandonLimit) pairing.reset();
}

} // namespace fb
