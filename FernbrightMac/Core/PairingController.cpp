/*
 * Turns the model's pairing status into the sheet's content, and the user's input into answers to
 * the asking phone. request() and state() read the model anew on each call, and view(), perform()
 * and escape() all build on them. The field's text stays as typed in digits_; entered() filters
 * it, and pairingCode() converts the result just before it is sent. follow() has to run after
 * model changes, or digits typed for one device would still be there for the next.
 */
#include "PairingController.hpp"

#include "Format.hpp"
#include "PhoneSettings.hpp"

#include "FBCore/Unicode.hpp"

#include <unicode/uchar.h>

namespace fb {

// Other characters are skipped, not treated as an end: "12a3-4567" gives "123456". Only a
// character's first scalar is tested, and the whole character is kept, so the result can be longer
// than six bytes.
std::string enteredDigits(std::string_view text) {
    const auto starts = unicode::characterStarts(text);
    std::string out;
    std::size_t taken = 0;
    for (std::size_t i = 0; i < starts.size() && taken < 6; ++i) {
        const auto end = i + 1 < starts.size() ? starts[i + 1] : text.size();
        const auto character = text.substr(starts[i], end - starts[i]);
        const auto scalars = unicode::scalars(character);
        if (scalars.empty() || (U_GET_GC_MASK(UChar32(scalars.front())) & U_GC_N_MASK) == 0) continue;
        out.append(character);
        ++taken;
    }
    return out;
}

std::string pairingCode(std::string_view entered) {
    std::string out;
    for (char32_t scalar : unicode::scalars(entered)) {
        // An Arabic-Indic three becomes "3", while "½" is a number but no decimal digit and goes
        // through unchanged.
        if (u_charType(UChar32(scalar)) == U_DECIMAL_DIGIT_NUMBER)
            out.push_back(char('0' + u_charDigitValue(UChar32(scalar))));
        else
            unicode::appendScalar(out, scalar);
    }
    return out;
}

PairingController::PairingController(AppModel& model) : model_(model) {
    // A phone that already asks counts as followed, so the next follow() returns false for it and
    // leaves the field and its focus alone.
    if (auto asking = request()) asking_ = asking->device;
}

std::optional<PairingRequest> PairingController::request() const {
    // The note hides a request that is still in the status, so Pair and Decline send nothing while
    // it is there.
    if (model_.pairingNote()) return std::nullopt;
    const auto& remote = model_.remote();
    if (!remote || !remote->pairing) return std::nullopt;
    return remote->pairing->request;
}

// The order of the checks decides: a note outranks a request, and a request outranks the expiry,
// so a phone that asks keeps its page after the window's time is up. A window that ends exactly at
// `now` has expired.
PairingState PairingController::state(Date now) const {
    if (model_.pairingNote()) return PairingState::outcome;
    if (request()) return PairingState::asking;
    const auto& remote = model_.remote();
    if (remote && remote->pairing && remote->pairing->expiresAt > now) return PairingState::waiting;
    return PairingState::expired;
}

std::string PairingController::entered() const {
    return enteredDigits(digits_);
}

bool PairingController::follow() {
    const auto asking = request();
    std::optional<std::string> device;
    if (asking) device = asking->device;
    // Only the device id is compared, so other changes of the model leave half-typed digits in
    // place.
    if (device == asking_) return false;
    asking_ = device;
    digits_.clear();
    typing_ = device.has_value();
    return true;
}

void PairingController::perform(PairingAction action, Desktop& desktop) {
    switch (action) {
    case PairingAction::copyLink:
        if (const auto& remote = model_.remote(); remote && remote->pairing)
            desktop.copy(remote->pairing->link);
        return;
    case PairingAction::cancel:
    case PairingAction::close:
        return model_.cancelPairing();
    case PairingAction::decline:
        if (auto asking = request()) model_.spawn(model_.answerPairing(*asking, "", false));
        return;
    case PairingAction::pair:
        // The button's enabled flag dates from the last view(), so the digits are counted again
        // here.
        if (auto asking = request(); asking && unicode::characterCount(entered()) == 6)
            model_.spawn(model_.answerPairing(*asking, pairingCode(entered()), true));
        return;
    case PairingAction::newCode:
        return model_.spawn(model_.beginPairing());
    }
}

void PairingController::submit() {
    if (unicode::characterCount(entered()) != 6) return;
    if (auto asking = request()) model_.spawn(model_.answerPairing(*asking, pairingCode(entered()), true));
}

void PairingController::escape(Date now) {
    // Only a request needs an answer, here a refusal with an empty code; the other three states
    // end through cancelPairing().
    if (state(now) == PairingState::asking) {
        if (auto asking = request()) model_.spawn(model_.answerPairing(*asking, "", false));
        return;
    }
    model_.cancelPairing();
}

PairingView PairingController::view(Date now, Localizer& localizer) const {
    PairingView view;
    view.state = state(now);
    const auto asking = request();
    const auto& remote = model_.remote();
    const std::optional<PairingWindow> window = remote ? remote->pairing : std::nullopt;
    auto quiet = [&](PairingAction action, Loc title) {
        return PairingButton{action, localizer.tr(title), false, Tone::accent, true, {}};
    };
    // The page shared by both ways a pairing stops, each offering Close and a new code.
    auto stopped = [&](std::string title, std::string detail) {
        view.title = std::move(title);
        view.detail = std::move(detail);
        view.buttons = {
            quiet(PairingAction::close, "Close"),
            {PairingAction::newCode, localizer.tr(Loc("Show a New Code")), true, Tone::accent, true, {}}};
    };
    // The cases dereference the note, the request or the window because state() returns the
    // matching value only when that one exists. A change to state() must keep this.
    switch (view.state) {
    case PairingState::outcome:
        stopped(localizer.tr(Loc("Nothing was paired")), localizer.trText(*model_.pairingNote()));
        break;
    case PairingState::asking:
        view.title = localizer.tr(Loc("“%@” wants to pair", asking->name));
        view.detail =
            localizer.tr(Loc("Type the six digits your device is showing. If it shows none, decline: "
                             "a different device read the code."));
        view.field = PairingField{"000 000", localizer.tr(Loc("Digits shown on the device"))};
        // Pair stays disabled until six numbers are entered: "123 45" counts as five.
        view.buttons = {quiet(PairingAction::decline, "Decline"),
                        {PairingAction::pair,
                         localizer.tr(Loc("Pair")),
                         true,
                         Tone::warn,
                         unicode::characterCount(entered()) == 6,
                         {}}};
        break;
    case PairingState::waiting: {
        view.title = localizer.tr(Loc("Pair a Phone"));
        view.detail =
            localizer.tr(Loc("Open Fern Bright on your iPhone or iPad, tap Scan Code and point it at "
                             "this code."));
        // The text is fixed at `now`, so it counts down only when view() is called again.
        view.countdown =
            localizer.tr(Loc("Works once · expires in %@", Format::countdown(window->expiresAt, now)));
        auto copy = quiet(PairingAction::copyLink, "Copy Link");
        copy.tooltip =
            localizer.tr(Loc("For a device that cannot scan: paste the link into Fern Bright on the phone."));
        view.buttons = {copy, quiet(PairingAction::cancel, "Cancel")};
        break;
    }
    case PairingState::expired:
        stopped(localizer.tr(Loc("The code expired")),
                localizer.tr(Loc("A pairing code works once and for three minutes.")));
        break;
    }

    // The tile is chosen from the request, the note and the window rather than from the state.
    // With a note neither branch applies, since request() is empty then too, and the tile keeps
    // its default placeholder.
    if (asking) {
        view.tile.kind = PairingTile::Kind::phone;
        view.tile.symbol = deviceSymbol(asking->model);
        view.tile.caption = asking->model.empty() ? localizer.tr(Loc("Device")) : asking->model;
    } else if (!model_.pairingNote() && window) {
        // A link that yields no code also leaves the placeholder.
        if (auto code = QRCode::modules(window->link)) {
            view.tile.kind = PairingTile::Kind::code;
            view.tile.code = std::move(code);
            view.tile.label = localizer.tr(Loc("Pairing code"));
        }
    }
    return view;
}

} // namespace fb
