#pragma once
// One timeline item as the timeline draws it, by kind and status: the user's card, the agent's reply in
// styled runs, reasoning, the command, file-change and check rows with their boxes, the plan, and the
// status lines of approvals, notes and errors.

#include "Format.hpp"
#include "Localizer.hpp"
#include "ViewText.hpp"

#include "FBCore/Timeline.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace fb {

/// A row's status icon: a small spinner, or a symbol in a colour.
struct StatusMark {
    /// Empty for the spinner.
    std::string symbol;
    Ink ink = Ink::secondary;

    bool spinner() const { return symbol.empty(); }
    bool operator==(const StatusMark&) const = default;
};

/// A short fact at the end of a row, in 11-point monospaced type.
struct ItemFact {
    std::string text;
    Ink ink = Ink::secondary;
    bool operator==(const ItemFact&) const = default;
};

/// The output, patch or log that a row shows under it, in a box at most `maxHeight` points high.
struct DetailBox {
    enum class Kind : std::uint8_t { code, patch };
    Kind kind = Kind::code;
    std::string text;
    double maxHeight = 0;
    bool operator==(const DetailBox&) const = default;
};

struct UserCardView {
    std::string label;
    std::string text;
    std::string stamp;
    /// At most this many lines; none for the whole text.
    std::optional<int> lines;
    /// "Show all" or "Show less", above 900 characters only.
    std::optional<std::string> more;
    bool operator==(const UserCardView&) const = default;
};

struct AgentMessageView {
    std::vector<StyledRun> runs;
    /// At most this many lines; none for the whole text.
    std::optional<int> lines;
    /// "Show all" or "Show less", for a very long message only.
    std::optional<std::string> more;
    bool operator==(const AgentMessageView&) const = default;
};

struct ReasoningView {
    std::string text;
    std::optional<int> lines;
    bool operator==(const ReasoningView&) const = default;
};

struct CommandRowView {
    StatusMark icon;
    std::string command;
    std::optional<int> lines;
    std::vector<ItemFact> facts;
    std::optional<DetailBox> box;
    bool operator==(const CommandRowView&) const = default;
};

struct FileChangeRowView {
    StatusMark icon;
    std::string verb;
    /// The first three paths and " +N" for the rest; one line, shortened in the middle.
    std::string paths;
    std::optional<DetailBox> box;
    bool operator==(const FileChangeRowView&) const = default;
};

struct CheckRowView {
    StatusMark icon;
    std::string title;
    Ink titleInk = Ink::primary;
    std::string command;
    std::vector<ItemFact> facts;
    std::optional<DetailBox> box;
    bool operator==(const CheckRowView&) const = default;
};

struct PlanView {
    struct Step {
        std::string symbol;
        Ink symbolInk = Ink::secondary;
        std::string text;
        Ink textInk = Ink::primary;
        bool struck = false;
        bool operator==(const Step&) const = default;
    };
    std::vector<Step> steps;
    bool operator==(const PlanView&) const = default;
};

/// An icon, a text, an optional monospaced second line, and the stamp.
struct StatusLineView {
    std::string symbol;
    Ink ink = Ink::secondary;
    std::string text;
    Ink textInk = Ink::secondary;
    std::optional<std::string> mono;
    std::optional<int> monoLines;
    std::string stamp;
    bool operator==(const StatusLineView&) const = default;
};

using ItemView = std::variant<UserCardView, AgentMessageView, ReasoningView, CommandRowView,
                              FileChangeRowView, PlanView, StatusLineView, CheckRowView>;

/// The item's view. `pro` outside Simple mode and inside an open work summary; `precise` in Expert mode
/// outside summaries; `expanded` when the set holds the item's `seq`; `now` decides today's stamps.
ItemView itemView(const TimelineItem& item, bool pro, bool precise, bool expanded, Date now,
                  Localizer& localizer = Localizer::shared());

/// The time stamp: "#7  10:42:05 AM" when precise, else the short time, or the month and day of another day.
std::string itemStamp(const TimelineItem& item, bool precise, Date now,
                      Localizer& localizer = Localizer::shared());

/// Whether a link of an agent's message may be opened: an http or https address without spaces or
/// control characters.
bool opensLink(std::string_view link);

} // namespace fb
