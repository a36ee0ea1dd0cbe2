#pragma once
// What quitting asks while tasks run, and where each answer leads. With the engine inside the app the
// engine is always shut down before the app ends; with the background service its tasks may go on.

#include "Localizer.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace fb {

class AppModel;

struct QuitAlert {
    std::string message;
    std::string informative;
    /// In the order they are added; the first is the default.
    std::vector<std::string> buttons;
    bool operator==(const QuitAlert&) const = default;
};

enum class QuitStep : std::uint8_t { quitNow, shutDownThenQuit, stopAllThenQuit, stay };

struct QuitQuestion {
    /// The engine runs inside the app.
    bool embedded = false;
    /// Tasks starting, running, waiting for an approval, stopping, finalizing or verifying.
    std::int64_t running = 0;
    /// The tray panel already stopped everything, or a signal asks: no question either way.
    bool silent = false;
    /// A stop can be sent: not while the service does not answer.
    bool canStop = true;

    /// What is true of the model now: without a service in use no task goes on, and one that does not
    /// answer cannot be told to stop.
    static QuitQuestion of(const AppModel& model, bool silent);

    /// The question to ask first; none when quitting goes on without one.
    std::optional<QuitAlert> alert(Localizer& localizer) const;
    /// Where quitting goes with the answer: the index of the button, or none when nothing was asked.
    QuitStep step(std::optional<int> answer) const;
};

} // namespace fb
