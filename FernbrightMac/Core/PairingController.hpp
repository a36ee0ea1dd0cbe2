#pragma once
// The pairing sheet's state and actions: the QR code of the open pairing window with its countdown, the
// phone that asks with the field for the digits it shows, and the two ways a pairing stops without
// closing the sheet (the code expired, or nothing was paired). It sends only the user's answers; what it
// shows is read from the model's status at every redraw.

#include "AppModel.hpp"
#include "Desktop.hpp"
#include "QRCode.hpp"
#include "ViewText.hpp"

#include "FBCore/Enum.hpp"

#include <optional>
#include <string>
#include <vector>

namespace fb {

FB_ENUM(PairingState, outcome, asking, waiting, expired)

/// What a button of the sheet does.
enum class PairingAction : std::uint8_t { copyLink, cancel, decline, pair, close, newCode };

struct PairingButton {
    PairingAction action = PairingAction::cancel;
    std::string title;
    bool primary = false;
    /// A primary button's fill.
    Tone tint = Tone::accent;
    bool enabled = true;
    std::string tooltip;
    bool operator==(const PairingButton&) const = default;
};

/// The left-hand square: the asking phone, the code, or a placeholder.
struct PairingTile {
    enum class Kind : std::uint8_t { phone, code, placeholder };
    Kind kind = Kind::placeholder;
    /// The phone's: "ipad" or "iphone".
    std::string symbol;
    /// The phone's model, or "Device".
    std::string caption;
    std::optional<QRModules> code;
    /// The code's accessible name.
    std::string label;
    bool operator==(const PairingTile&) const = default;
};

struct PairingField {
    std::string placeholder;
    std::string label;
    bool operator==(const PairingField&) const = default;
};

struct PairingView {
    PairingState state = PairingState::expired;
    std::string title;
    std::string detail;
    /// Waiting: "Works once · expires in m:ss".
    std::optional<std::string> countdown;
    /// Asking: the digit field.
    std::optional<PairingField> field;
    std::vector<PairingButton> buttons;
    PairingTile tile;
    bool operator==(const PairingView&) const = default;
};

class PairingController {
public:
    explicit PairingController(AppModel& model);
    PairingController(const PairingController&) = delete;
    PairingController& operator=(const PairingController&) = delete;

    /// The phone that asks; none while a note says why nothing was paired.
    std::optional<PairingRequest> request() const;
    PairingState state(Date now) const;

    /// What is typed in the digit field.
    const std::string& digits() const { return digits_; }
    void setDigits(std::string digits) { digits_ = std::move(digits); }
    /// Whether the digit field has the focus.
    bool typing() const { return typing_; }
    void setTyping(bool typing) { typing_ = typing; }
    /// The first six characters of the field that are numbers.
    std::string entered() const;

    /// After a change of the model: a request of another phone, or none, clears the field and focuses it
    /// while a phone asks. Returns whether it did.
    bool follow();

    void perform(PairingAction action, Desktop& desktop);
    /// Return in the digit field: pairs with six digits, else nothing.
    void submit();
    /// Escape: the state's Cancel, Decline or Close.
    void escape(Date now);

    PairingView view(Date now, Localizer& localizer = Localizer::shared()) const;

private:
    AppModel& model_;
    std::string digits_;
    bool typing_ = false;
    /// The device id of the request the field was last reset for.
    std::optional<std::string> asking_;
};

/// The first six characters of the text whose general category is a number (Nd, Nl, No).
std::string enteredDigits(std::string_view text);
/// The code to send for what was entered: decimal digits of any script as "0" to "9", other numbers as
/// they are.
std::string pairingCode(std::string_view entered);

} // namespace fb
