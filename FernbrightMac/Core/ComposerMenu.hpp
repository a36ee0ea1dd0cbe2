#pragma once
// What the composer's controls hand their widgets: the chip of a menu, its entries, and the one action
// each entry, notice button or link stands for.

#include "FBCore/Agents.hpp"
#include "FBCore/Values.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace fb {

/// What choosing an entry of a composer menu, or pressing a notice's button, does.
struct ComposerAction {
    struct chooseProject {
        UUID project;
        bool operator==(const chooseProject&) const = default;
    };
    struct addRepository {
        bool operator==(const addRepository&) const = default;
    };
    struct chooseAgent {
        AgentKind agent;
        bool operator==(const chooseAgent&) const = default;
    };
    struct chooseAccess {
        AccessMode mode;
        bool operator==(const chooseAccess&) const = default;
    };
    /// Empty: the agent's default.
    struct chooseModel {
        std::string model;
        bool operator==(const chooseModel&) const = default;
    };
    struct chooseBudget {
        double points;
        bool operator==(const chooseBudget&) const = default;
    };
    struct chooseSpend {
        double dollars;
        bool operator==(const chooseSpend&) const = default;
    };
    struct chooseOutput {
        bool on;
        bool operator==(const chooseOutput&) const = default;
    };
    /// Empty: the checkout's current HEAD.
    struct chooseBase {
        std::string ref;
        bool operator==(const chooseBase&) const = default;
    };
    struct toggleDependency {
        UUID task;
        bool operator==(const toggleDependency&) const = default;
    };
    struct openSettings {
        bool operator==(const openSettings&) const = default;
    };
    /// Makes the command the project's check command.
    struct useCheck {
        UUID project;
        std::string command;
        bool operator==(const useCheck&) const = default;
    };

    std::variant<chooseProject, addRepository, chooseAgent, chooseAccess, chooseModel, chooseBudget,
                 chooseSpend, chooseOutput, chooseBase, toggleDependency, openSettings, useCheck>
        value;

    bool operator==(const ComposerAction&) const = default;
};

/// The closed form of every composer menu: a symbol, the text and a chevron.
struct ComposerChip {
    std::string text;
    std::string_view icon;
    bool operator==(const ComposerChip&) const = default;
};

struct ComposerMenuItem {
    enum class Kind : std::uint8_t { button, divider, toggle };
    Kind kind = Kind::button;
    std::string text;
    /// For a toggle: whether it is on.
    bool on = false;
    ComposerAction action{ComposerAction::openSettings{}};

    static ComposerMenuItem button(std::string text, ComposerAction action) {
        return {Kind::button, std::move(text), false, std::move(action)};
    }
    static ComposerMenuItem divider() { return {Kind::divider, {}, false, {ComposerAction::openSettings{}}}; }
    static ComposerMenuItem toggle(std::string text, bool on, ComposerAction action) {
        return {Kind::toggle, std::move(text), on, std::move(action)};
    }
    bool operator==(const ComposerMenuItem&) const = default;
};

/// A model listed through the shared model menu, which groups the models by maker.
struct ComposerModelItem {
    std::string model;
    std::string text;
    ComposerAction pick;
    bool operator==(const ComposerModelItem&) const = default;
};

struct ComposerMenu {
    ComposerChip chip;
    /// What assistive technology reads for the menu.
    std::string accessibility;
    /// The tooltip; empty for none.
    std::string help;
    bool enabled = true;
    std::vector<ComposerMenuItem> items;
    /// Listed after `items`.
    std::vector<ComposerModelItem> models;
    bool operator==(const ComposerMenu&) const = default;
};

} // namespace fb
