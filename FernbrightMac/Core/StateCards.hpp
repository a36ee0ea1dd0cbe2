#pragma once
// The one card of the task detail for the state that needs the user: queued, an approval, review,
// accepted, a problem, or a Mine seat's note; their sentences, facts and buttons, and what each button
// does.

#include "AppModel.hpp"
#include "ApprovalCard.hpp"
#include "Desktop.hpp"
#include "ViewText.hpp"

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace fb {

enum class StateCardKind : std::uint8_t { none, queued, approval, review, accepted, problem, memberNote };

/// The card for the task's state; `approval` only while its approval is pending.
StateCardKind stateCard(const TaskRecord& task);

/// A card's frame: the default one (line border on the raised fill), or the warning or bad colours.
enum class CardFrame : std::uint8_t { plain, warn, bad };

enum class CardAction : std::uint8_t {
    resumeQueue,
    cancel,
    viewChanges,
    accept,
    fix,
    copyMerge,
    showFolder,
    openTerminal,
    retry,
    resume
};

struct CardButton {
    CardAction action = CardAction::cancel;
    std::string title;
    /// The tooltip; empty for none.
    std::string help;
    /// The filled call to action; otherwise a quiet text button.
    bool primary = false;
    /// Answers Ctrl+Return and shows its hint.
    bool returnKey = false;
    /// Off while the window is cut off from the service the button needs; `help` then says why.
    bool enabled = true;

    bool operator==(const CardButton&) const = default;
};

/// Carries out a card's button for the task the card was built from.
void perform(CardAction action, const TaskRecord& task, AppModel& model, Desktop& desktop);

struct QueuedCardView {
    std::string reason;
    std::vector<CardButton> buttons;
    bool operator==(const QueuedCardView&) const = default;
};
QueuedCardView queuedCard(const AppModel& model, const TaskRecord& task,
                          Localizer& localizer = Localizer::shared());
/// The queued card's sentence: the paused queue, a wait the engine named, busy slots, or the activity.
std::string queuedReason(const AppModel& model, const TaskRecord& task,
                         Localizer& localizer = Localizer::shared());

struct ChecksLine {
    std::string text;
    Ink ink = Ink::secondary;
    bool operator==(const ChecksLine&) const = default;
};
ChecksLine checksLine(const AppModel& model, const TaskRecord& task,
                      Localizer& localizer = Localizer::shared());
/// "No files changed", "1 file, +3 −1" or "4 files, +10 −2".
std::string changesLine(const TaskRecord& task, Localizer& localizer = Localizer::shared());

struct ReviewCardView {
    std::string title;
    std::string checksName;
    ChecksLine checks;
    std::string changesName;
    std::string changes;
    /// The Branch row, when the task has a branch: its name and the branch.
    std::optional<std::pair<std::string, std::string>> branch;
    /// After a flexible space, at the trailing edge.
    std::vector<CardButton> buttons;
    bool operator==(const ReviewCardView&) const = default;
};
ReviewCardView reviewCard(const AppModel& model, const TaskRecord& task,
                          Localizer& localizer = Localizer::shared());

struct AcceptedCardView {
    std::string title;
    std::string sentence;
    /// "git merge <branch>" and its Copy button, when the result changed files.
    std::optional<std::string> mergeLine;
    std::optional<CardButton> copy;
    bool operator==(const AcceptedCardView&) const = default;
};
AcceptedCardView acceptedCard(const TaskRecord& task, Localizer& localizer = Localizer::shared());
/// "git merge " and the branch, quoted for a shell when it holds anything outside [A-Za-z0-9._/-].
std::string mergeLine(const std::string& branch);

struct ProblemCardView {
    CardFrame frame = CardFrame::plain;
    std::string title;
    Ink titleInk = Ink::primary;
    std::string note;
    /// None: no button row. Otherwise the buttons before and after its flexible space.
    struct Row {
        std::vector<CardButton> leading, trailing;
        bool operator==(const Row&) const = default;
    };
    std::optional<Row> buttons;
    bool operator==(const ProblemCardView&) const = default;
};
ProblemCardView problemCard(const TaskRecord& task, Localizer& localizer = Localizer::shared());

struct MemberNoteView {
    CardFrame frame = CardFrame::plain;
    std::string title;
    std::string note;
    std::string text;
    bool operator==(const MemberNoteView&) const = default;
};
MemberNoteView memberNote(const TaskRecord& task, Localizer& localizer = Localizer::shared());

/// The one card for the task's state, as the card slot shows it.
struct StateCardView {
    StateCardKind kind = StateCardKind::none;
    std::variant<std::monostate, QueuedCardView, ApprovalCardView, ReviewCardView, AcceptedCardView,
                 ProblemCardView, MemberNoteView>
        card;
    bool operator==(const StateCardView&) const = default;
};
/// The card at `now`; `home` is the home folder's path, which the approval card shows as "~".
StateCardView stateCardView(const AppModel& model, const TaskRecord& task, Date now, const std::string& home,
                            Localizer& localizer = Localizer::shared());

} // namespace fb
