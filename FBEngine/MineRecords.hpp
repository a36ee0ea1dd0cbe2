#pragma once
// Changes to a Mine group's record and its seats' tasks that read nothing else: phase moves, reports,
// pauses, seat tasks, seat bookkeeping and the texts they share.

#include "FBCore/Mine.hpp"
#include "FBCore/TaskRecord.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace fb::mine {

inline constexpr const char* waitingToStart = "Waiting to start";
/// What the user's report of a send-back that throws the work away begins with.
inline constexpr std::string_view startOverMark = "Start over. ";

/// The text without white space and line breaks at either end.
std::string trimmed(std::string_view text);
/// "s" unless the count is exactly 1.
std::string plural(std::int64_t count);
/// "<n> file(s), +<additions> −<deletions>", and how many of them are counted where not all are
std::string counts(const ResultInfo& result);

/// Sets phase and activity; a new phase raises the revision and marks the group unread when it needs the
/// user.
void enterPhase(MineGroup& group, MinePhase phase, std::string activity);

/// Adds a report unless it is empty or repeats the round's last of its kind and text; false when it adds
/// nothing.
bool report(MineGroup& group, MineReport::Kind kind, const std::string& author, std::string_view text,
            Date now);
/// Pauses the group with `note`; a group newly paused raises its revision.
void pause(MineGroup& group, const std::string& note);

/// A new seat task: queued with its prompt alone, budgeted from the seat, at most 120 characters of title.
TaskRecord seatTask(const MineGroup& group, const MineSeat& seat, std::string_view title, std::string prompt,
                    AccessMode access, Date now);

/// Counts a finished round's task on its seat once: its spending, its note (the status up to the first full
/// stop) and the bench when the budget left falls under the agent's threshold.
void settleSeat(MineSeat& seat, const TaskRecord& task, std::string_view status);

} // namespace fb::mine
