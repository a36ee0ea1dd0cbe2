#pragma once
// What the Mine setup sheet shows for its state: the three choice menus under the team table, the
// team table's footer, the problem line and whether Start is possible; and each seat's row.

#include "MineSetup.hpp"

#include <optional>
#include <string>
#include <vector>

namespace fb {

/// One entry of a setup menu: a divider, or a text that makes one change when chosen.
struct SetupItem {
    std::string text;
    bool enabled = true;
    bool divider = false;
    SeatEdit edit;
    /// For the choices under the table: the project, the minutes or the access mode chosen.
    std::optional<UUID> project;
    std::int64_t minutes = 0;
    AccessMode access = AccessMode::supervised;
    bool operator==(const SetupItem&) const = default;
};

/// A cell of a seat row: a menu's label, a fixed value (drawn at 60 % and no menu), or the model field.
struct SetupCell {
    std::string text;
    /// Nothing is chosen: the text in the secondary colour.
    bool dim = false;
    /// A value that cannot be changed: no menu.
    bool fixed = false;
    /// The model's text field, with `text` as its placeholder.
    bool field = false;
    std::string help;
    std::string accessibility;
    std::vector<SetupItem> items;
    /// Listed after `items` through the shared model menu: the model names and their labels.
    std::vector<std::pair<std::string, std::string>> models;
    bool operator==(const SetupCell&) const = default;
};

struct SetupSeatRow {
    /// "Lead", "Foreman" or "Miner 2", and the role's explanation.
    std::string role, roleHelp;
    SetupCell agent, model, effort, budget;
    /// The model name the field edits.
    std::string modelText;
    /// Shown on a miner's row while there are two miners or more.
    bool removable = false;
    std::string removeAccessibility;
    bool operator==(const SetupSeatRow&) const = default;
};

/// A choice under the team table: the chip's text and symbol, its tooltip and its entries.
struct SetupChoice {
    std::string text;
    std::string icon;
    std::string help;
    std::string accessibility;
    std::vector<SetupItem> items;
    bool operator==(const SetupChoice&) const = default;
};

struct MineSetupView {
    std::vector<SetupSeatRow> rows;
    bool canAddMiner = true;
    /// "Up to 5 miners. …" or "5 miners is the most a group takes."
    std::string minersNote;
    SetupChoice project, reports, access;
    /// The problem line; none while the sheet is empty or nothing is wrong.
    std::optional<std::string> problem;
    bool canStart = false;
    bool operator==(const MineSetupView&) const = default;
};

MineSetupView mineSetupView(const MineSetup& setup, Localizer& localizer = Localizer::shared());
/// The row of the seat at the index.
SetupSeatRow seatRow(const MineSetup& setup, std::size_t index, Localizer& localizer = Localizer::shared());

} // namespace fb
