#pragma once
// The small value types of the app model: view mode, appearance, inspector tab and the link state.

#include "FBCore/Enum.hpp"

#include <string>
#include <variant>

namespace fb {

FB_ENUM(ViewMode, simple, pro, expert)
FB_ENUM(Appearance, system, light, dark)
FB_ENUM(InspectorTab, changes, checks, details)

/// The state of the connection to the Host.
struct Link {
    struct needsService {
        bool approval = false;
        bool operator==(const needsService&) const = default;
    };
    struct failed {
        std::string text;
        bool operator==(const failed&) const = default;
    };
    struct connecting {
        bool operator==(const connecting&) const = default;
    };
    struct ready {
        bool operator==(const ready&) const = default;
    };

    std::variant<connecting, needsService, failed, ready> value;

    template <class Case> bool is() const { return std::holds_alternative<Case>(value); }
    bool operator==(const Link&) const = default;
};

} // namespace fb
