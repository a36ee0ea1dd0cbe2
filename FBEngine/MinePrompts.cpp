#include "FBEngine/MinePrompts.hpp"
#include "FBEngine/MineRecords.hpp"

#include "FBAgents/DemoScript.hpp"
#include "FBCore/Text.hpp"
#include "FBCore/TextBound.hpp"
#include "FBCore/Unicode.hpp"

#include <unicode/regex.h>

#include <charconv>
#include <memory>

namespace fb::MinePrompt {

namespace {

constexpr std::size_t progressLimit = 6000;
constexpr std::size_t checkOutputLimit = 3000;

const std::string blockForm = "Write one block per miner you use, in exactly this form:\n\n### MINER 1\nWhat "
                              "this miner must do: the files "
                              "it owns, what to change, what done looks like, and what it must not "
                              "touch.\n\n### MINER 2\n\u2026\n\nEach "
                              "block must stand on its own, because a miner sees its own block and the "
                              "user's task and nothing else. Give "
                              "the hardest part to the strongest model. Leave a miner out if there is "
                              "nothing for it. Write nothing after "
                              "the last block.";

std::string header(const MineGroup& group, std::string_view role, std::string_view step) {
    return MockScript::mineHeader(role, step, group.round) + "\n";
}

using mine::counts;
using mine::plural;
using mine::trimmed;

bool present(const std::optional<std::string>& text) {
    return text && !text->empty();
}

std::unique_ptr<icu::RegexMatcher> matcher(const char* pattern) {
    UErrorCode code = U_ZERO_ERROR;
    auto made = std::make_unique<icu::RegexMatcher>(icu::UnicodeString::fromUTF8(pattern),
                                                    UREGEX_CASE_INSENSITIVE, code);
    if (U_FAILURE(code)) return nullptr;
    return made;
}

/// ASCII decimal digits that fit a signed 64-bit integer.
std::optional<std::int64_t> decimal(std::string_view digits) {
    std::int64_t value = 0;
    auto [end, failure] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (failure != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

std::vector<std::string_view> linesOf(std::string_view text) {
    std::vector<std::string_view> lines;
    for (auto at = text.find('\n'); at != std::string_view::npos; at = text.find('\n')) {
        lines.push_back(text.substr(0, at));
        text.remove_prefix(at + 1);
    }
    lines.push_back(text);
    return lines;
}

} // namespace

std::string roster(const MineGroup& group, const HostSettings& settings) {
    std::vector<std::string> lines;
    for (const auto& seat : group.miners()) {
        if (seat.benched) continue;
        std::string line = "- MINER " + std::to_string(seat.number) + ": " + std::string(label(seat.agent));
        if (!seat.model.empty()) line += ", model " + settings.modelLabel(seat.model, seat.agent);
        if (!seat.effort.empty()) line += ", effort " + seat.effort;
        if (seat.agent == AgentKind::opencode && !seat.paid())
            line += " (a free model: give it a simple, self-contained part)";
        if (seat.agent == AgentKind::gcode) {
            auto choice = ModelChoice::parse(seat.model);
            if (choice && choice->isLocal())
                line += " (a small model running on this Mac: slow, so give it the simplest, most "
                        "self-contained part)";
        }
        lines.push_back(std::move(line));
    }
    return joined(lines, "\n");
}

std::string design(const MineGroup& group, std::string_view roster,
                   const std::optional<std::string>& progress) {
    auto n = static_cast<std::int64_t>(group.miners().size());
    std::string text = header(group, "lead", "design");
    text +=
        "You are the lead of a small team of coding agents working on this repository. You design the work "
        "and later review the result. You do not edit files yourself: this session is read-only.\n\nThe "
        "team\n- A foreman";
    if (auto foreman = group.foreman()) text += " (" + std::string(label(foreman->agent)) + ")";
    text +=
        ", who turns your design into one assignment per miner, reports progress, and writes each round up "
        "for you.\n- ";
    text += n == 1 ? std::string("One miner, who works") : std::to_string(n) + " miners, who each work";
    text += " alone in a separate copy of the repository";
    if (n != 1)
        text += ", all at the same time. Their results are merged afterwards, so parts that change the same "
                "lines "
                "will conflict";
    text += ":\n" + std::string(roster) + "\n";
    if (present(progress))
        text += "\nWhere the project stands, as the last team to work on it left it:\n\n" +
                TextBound::head(*progress, progressLimit) + "\n";
    text += "\nThe task, from the user:\n\n" + group.prompt;
    text += "\n\nNow look at the repository as far as you need to, then reply with the design: the goal in a "
            "sentence or two; the approach; the work split into at most " +
            std::to_string(n) + " part" + plural(n);
    text +=
        " that can be done independently, saying which files each part owns; and what you will check when "
        "you "
        "review. Make it concrete enough that someone who has seen none of this can do a part from it. Your "
        "whole reply is passed on as the design, so write the design itself and nothing else.";
    return text;
}

std::string designAgain(const MineGroup& group) {
    return header(group, "lead", "design") +
           "Your reply had no design in it. Reply with the design itself, as asked before. The task, from "
           "the "
           "user:\n\n" +
           group.prompt;
}

std::string dispatch(const MineGroup& group, std::string_view roster,
                     const std::optional<std::string>& feedback, bool first) {
    std::string text = header(group, "foreman", "dispatch");
    if (first)
        text +=
            "You are the foreman of a small team of coding agents working on this repository. The lead "
            "designs "
            "and reviews, the miners do the work, and you hand the work out, report on it, and write each "
            "round up for the lead. You do not edit files yourself: this session is read-only.\n\nThe task, "
            "from the user:\n\n" +
            group.prompt + "\n\nThe lead's design:\n\n" + group.plan + "\n";
    if (present(feedback))
        text +=
            *feedback +
            "\n\nThe combined work so far is in this folder. Each miner starts this round from it, in a "
            "fresh "
            "copy, and remembers nothing of earlier rounds: say in each block what is already there and what "
            "must change.\n";
    text += "The miners you can use this round. Each works alone, in a separate copy of the repository, and "
            "all of "
            "them at the same time:\n" +
            std::string(roster) + "\n\n" + blockForm;
    if (!feedback && !first) text += "\n\nThe user's task, again, for reference:\n\n" + group.prompt;
    return text;
}

std::string dispatchAgain(const MineGroup& group, std::string_view roster) {
    return header(group, "foreman", "dispatch") +
           "Your reply had no assignment in the form asked for, so nothing was handed out. The miners you "
           "can "
           "use:\n" +
           std::string(roster) + "\n\n" + blockForm + "\n\nThe user's task, again, for reference:\n\n" +
           group.prompt;
}

std::map<std::int64_t, std::string> assignments(std::string_view reply) {
    std::map<std::int64_t, std::string> blocks;
    auto header =
        matcher("^\\s*(?:#{1,6}\\s*)?[*_`]{0,3}MINER\\s+#?(\\d+)[*_`]{0,3}\\s*:?\\s*[*_`]{0,3}\\s*$");
    if (!header) return blocks;
    std::optional<std::int64_t> current;
    std::vector<std::string> pending;
    auto close = [&] {
        if (!current) return;
        auto block = trimmed(joined(pending, "\n"));
        if (!block.empty()) blocks[*current] = std::move(block);
    };
    for (auto line : linesOf(reply)) {
        auto text = icu::UnicodeString::fromUTF8(line);
        header->reset(text);
        UErrorCode code = U_ZERO_ERROR;
        std::optional<std::int64_t> number;
        if (header->matches(code) && U_SUCCESS(code)) {
            std::string digits;
            header->group(1, code).toUTF8String(digits);
            if (U_SUCCESS(code)) number = decimal(digits);
        }
        if (number) {
            close();
            current = number;
            pending.clear();
        } else {
            pending.emplace_back(line);
        }
    }
    close();
    return blocks;
}

std::string work(const MineGroup& group, const MineSeat& seat, std::string_view assignment) {
    std::string text = header(group, "miner " + std::to_string(seat.number), "work");
    text += "You are one of several coding agents doing parts of the same task at the same time, each in a "
            "separate copy of the repository. Do your part and only your part: the other parts belong to the "
            "others, and everything is merged afterwards.\n\nYour assignment:\n\n" +
            std::string(assignment);
    text += "\n\nFor context, the whole task as the user gave it. The rest of it is being done by the "
            "others:\n\n" +
            group.prompt + "\n";
    if (isConfined(seat.agent))
        text +=
            "\nYou are working inside a sandbox. Files can be changed in this folder only, and the network "
            "is "
            "reached only where the user allows it, so a download may be refused. A tool that puts on a "
            "sandbox of its own fails here unless told not to: with Swift packages, add --disable-sandbox to "
            "swift build and swift test. If something you need is refused, say so in your summary instead of "
            "trying other ways.\n";
    text +=
        "\nWhen you are done, reply with a short summary: what you changed, in which files, and anything you "
        "could not do.";
    return text;
}

std::string checkLine(const std::optional<Verification>& verification) {
    if (!verification) return "The project has no check command, so nothing was run on the combined result.";
    std::string check = "The project's check `" + verification->command + "`";
    switch (verification->state) {
    case VerificationState::passed:
        return check + " passed on the combined result.";
    case VerificationState::timedOut:
        return check + " did not finish in time on the combined result.";
    case VerificationState::cancelled:
        return check + " was stopped before it finished.";
    default:
        break;
    }
    std::string text = check + " failed on the combined result (exit " +
                       std::to_string(verification->exitCode.value_or(-1)) + ").";
    auto end = trimmed(TextBound::tail(verification->tail, checkOutputLimit));
    if (!end.empty()) text += " The end of its output:\n\n" + end + "\n";
    return text;
}

std::string roundUp(const MineGroup& group, const std::vector<std::string>& outcomes) {
    return header(group, "foreman", "report") + "Round " + std::to_string(group.round) +
           " is over, and the miners' results are merged into this folder. What happened:\n" +
           joined(outcomes, "\n") + "\n\n" + checkLine(group.verification) +
           "\n\nWrite the round up for the lead, who reviews next: what is in place, what is missing or "
           "doubtful "
           "against the design, and what you would hand out next if the lead wants another round. Look at "
           "the "
           "files if you need to. Do not write assignments yet.";
}

std::string review(const MineGroup& group, std::string_view report, const std::optional<ResultInfo>& stat,
                   const std::vector<std::string>& files) {
    std::string text = header(group, "lead", "review");
    text +=
        "Round " + std::to_string(group.round) +
        " is done. The miners' work is merged into this folder: review it against your design and the user's "
        "task.\n\n";
    if (!report.empty())
        text += "The foreman's write-up:\n\n" + std::string(report) + "\n";
    else
        text += "The foreman did not write this round up, so go by the files.\n";
    if (!stat || stat->isEmpty())
        text += "\nNo file differs from where the task began.\n";
    else
        text += "\nSince the task began: " + counts(*stat) + ".\n" + "- " + joined(files, "\n- ") + "\n";
    text += "\n" + checkLine(group.verification);
    text +=
        "\n\nRead what you need to. Then give your review, and end your reply with a line of its own that is "
        "exactly one of these:\n\nVERDICT: APPROVE\nVERDICT: REVISE\n\nAPPROVE means the result is ready to "
        "show the user. With REVISE, say before that line exactly what must change: the foreman hands it out "
        "again. For reference, the task as the user gave it:\n\n" +
        group.prompt;
    return text;
}

std::optional<Verdict> verdict(std::string_view reply) {
    auto found = matcher("VERDICT\\s*[:\\x{FF1A}]\\s*[*_`]{0,3}\\s*(APPROVE|REVISE)");
    if (!found) return std::nullopt;
    auto text = icu::UnicodeString::fromUTF8(reply);
    found->reset(text);
    std::optional<Verdict> last;
    UErrorCode code = U_ZERO_ERROR;
    while (found->find(code) && U_SUCCESS(code)) {
        std::string word;
        found->group(1, code).toUTF8String(word);
        last = unicode::lowercased(word) == "approve" ? Verdict::approve : Verdict::revise;
    }
    return last;
}

std::string verdictAgain(const MineGroup& group) {
    return header(group, "lead", "verdict") +
           "Your review did not end with a verdict, so the team does not know whether to go on. Reply with "
           "one "
           "line, exactly one of:\n\nVERDICT: APPROVE\nVERDICT: REVISE\n\nFor reference, the user's "
           "task:\n\n" +
           group.prompt;
}

std::string final(const MineGroup& group, const std::optional<std::string>& progress) {
    std::string text = header(group, "foreman", "final");
    text += "The user passed the result. One last job: write down where the project stands now, for whoever "
            "works "
            "on it next.\n\n";
    if (present(progress))
        text += "Where it stood before this task:\n\n" + TextBound::head(*progress, progressLimit) + "\n\n";
    text += "This task: " + group.title + ".";
    if (group.result && !group.result->isEmpty())
        text += " Its result is " + counts(*group.result) + ", on the branch " + group.branch + ".";
    text +=
        "\n\nReply with the project's progress, brought up to date, in this form and in under 300 words:\n\n"
        "## Done\n## In progress\n## Next\n\nKeep what is still true from before, add what this task "
        "delivered, and drop what it made out of date. Your whole reply is kept as the project's progress.";
    return text;
}

std::string redesign(const MineGroup& group, std::string_view feedback, bool redo) {
    std::string text = header(group, "lead", "redesign");
    text += "The user reviewed the result and sent it back:\n\n" + std::string(feedback) + "\n\n";
    text +=
        redo ? "The work was thrown away at the user's request: this folder is back at the commit the task "
               "started from."
             : "The work done so far is still in this folder.";
    text += "\n\nReply with the revised design: what stays, what changes, and how the work that remains "
            "splits into "
            "parts for the miners. Your whole reply is passed on to the foreman as the design. For "
            "reference, the "
            "task as the user first gave it:\n\n" +
            group.prompt;
    return text;
}

std::string progress(const MineGroup& group, const std::vector<std::string>& lines, std::int64_t minutes) {
    return header(group, "foreman", "progress") + "Progress check, about " + std::to_string(minutes) +
           " minute" + plural(minutes) + " into round " + std::to_string(group.round) +
           ". Where each miner stands:\n" + joined(lines, "\n") +
           "\n\nWrite a short progress report for the user: a few lines on what is done, what is under way, "
           "and "
           "anything that looks stuck. Do not write assignments.";
}

} // namespace fb::MinePrompt
