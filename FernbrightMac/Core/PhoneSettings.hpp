#pragma once
// The Phone pane: the two switches of phone access, how this Mac is reached or why it is not, the paired
// phones with their removal, and "Pair a Phone…". It keeps no phone-link state of its own: it shows the
// model's status, which it reloads once a second while on screen.

#include "AppModel.hpp"
#include "SettingsProjects.hpp"
#include "ViewText.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fb {

/// A switch with the sentence under it.
struct SwitchView {
    std::string title;
    bool on = false;
    std::string note;
    bool operator==(const SwitchView&) const = default;
};

/// A line with an optional symbol in front, in one ink.
struct StatusLine {
    /// Empty: no symbol.
    std::string symbol;
    std::string text;
    Ink ink = Ink::secondary;
    bool operator==(const StatusLine&) const = default;
};

struct RelayView {
    SwitchView toggle;
    /// Only while the relay is on.
    std::optional<StatusLine> status;
    bool operator==(const RelayView&) const = default;
};

/// "Reachable at" and "Key fingerprint" with their selectable values.
struct ReachRow {
    std::string title;
    std::string value;
    bool operator==(const ReachRow&) const = default;
};

struct ThisMacView {
    std::string header;
    /// A problem or "Starting…", in place of the rows.
    std::optional<StatusLine> line;
    std::vector<ReachRow> rows;
    bool operator==(const ThisMacView&) const = default;
};

struct DeviceRowView {
    std::string id;
    /// "ipad" or "iphone".
    std::string symbol;
    /// As the phone named itself.
    std::string name;
    std::string detail;
    /// Accent while connected.
    Ink ink = Ink::secondary;
    bool operator==(const DeviceRowView&) const = default;
};

struct DevicesView {
    std::string header;
    /// Shown while no phone is paired.
    std::optional<std::string> empty;
    std::vector<DeviceRowView> rows;
    std::string remove;
    std::string pair;
    bool canPair = false;
    bool operator==(const DevicesView&) const = default;
};

struct PhoneView {
    SwitchView access;
    /// The sections shown only while phone access is on.
    std::optional<RelayView> relay;
    std::optional<ThisMacView> thisMac;
    std::optional<DevicesView> devices;
    std::optional<std::string> limits;
    std::optional<RemovalView> removal;
    /// Why the switches, pairing and removals are off; none while they can be sent.
    std::optional<std::string> why;
    bool operator==(const PhoneView&) const = default;
};

/// "ipad" when the model names an iPad in any letter case, else "iphone".
std::string deviceSymbol(const std::string& model);

class PhoneSettings {
public:
    explicit PhoneSettings(AppModel& model);
    ~PhoneSettings();
    PhoneSettings(const PhoneSettings&) = delete;
    PhoneSettings& operator=(const PhoneSettings&) = delete;

    /// After each reload and each change of the removal question: ages move on while the status stays.
    std::function<void()> changed;

    /// The model's status; before the first one, an empty status that is enabled as the saved switch is.
    RemoteStatus status() const;
    /// The second line of a device's row.
    static std::string detail(const PairedDevice& device, bool relayed, Date now,
                              Localizer& localizer = Localizer::shared());

    /// On screen: reloads the status now and then once a second, until `disappear`.
    void appear();
    void disappear();
    bool refreshing() const { return refresh_ != nullptr; }

    /// The switches only ask the engine; they move when the settings come back.
    void setAccess(bool on);
    void setRelay(bool on);
    /// Opens a pairing window; the model opens the sheet once the engine has.
    void pair();
    /// The sheet was dismissed from outside the model.
    void sheetDismissed();

    /// "Remove…": asks first.
    void askRemoval(const std::string& device);
    void confirmRemoval();
    /// Cancel, or the question dismissed.
    void dismissRemoval();
    const std::optional<PairedDevice>& removing() const { return removing_; }

    PhoneView view(Date now, Localizer& localizer = Localizer::shared()) const;

private:
    struct Refresh;
    void notify();

    AppModel& model_;
    std::optional<PairedDevice> removing_;
    std::shared_ptr<Refresh> refresh_;
    /// Held weakly by the refresh loop.
    std::shared_ptr<PhoneSettings*> alive;
};

} // namespace fb
