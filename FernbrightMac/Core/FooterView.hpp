#pragma once
// The one line at the foot of the task list: what the engine is doing, a coloured dot, and the pause
// button outside Simple mode, which toggles the queue through the model.

#include "AppModel.hpp"
#include "ViewText.hpp"

#include <optional>

namespace fb {

struct FooterView {
    Ink dot = Ink::rest;
    Loc line{""};
    struct Pause {
        std::string symbol;
        Loc help{""};
        Loc accessibility{""};
        /// Off while the service cannot take the command; `help` then says why.
        bool enabled = true;
        bool operator==(const Pause&) const = default;
    };
    std::optional<Pause> pause;

    bool operator==(const FooterView&) const = default;
};

FooterView footer(const AppModel& model);
Loc statusLine(const AppModel& model);

} // namespace fb
