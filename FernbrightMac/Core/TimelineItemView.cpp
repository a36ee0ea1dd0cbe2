/*
 * Turns one timeline item into the view value for its kind. itemView picks the builder by kind,
 * and the builders share helpers for the status icon, the run facts, the line limit and the box
 * under a row. Nothing is kept between calls: whether an item is expanded, the mode and the
 * current time all come in as arguments. Long texts are held back by line limits, with a "Show
 * all" toggle on user and agent messages, and a check's log is cut to its end. opensLink stands
 * apart and decides which links may be opened.
 */
#include "TimelineItemView.hpp"

#include "FBCore/TextBound.hpp"
#include "FBCore/Unicode.hpp"

#include <algorithm>

namespace fb {

namespace {

/// The header line the Mine group puts before what it tells a seat.
constexpr std::string_view mineHeader = "[Fern Bright Mine \u00B7 ";
/// A user message longer than this offers "Show all".
constexpr std::size_t userMessageLimit = 900;
constexpr int userLines = 12;
constexpr std::size_t checkLogLimit = 3000;
/// An agent's message of more bytes than this shows its first lines until the user asks for all: laying
/// out a text grows with its length (a hex dump of 200,000 characters took seconds), its first lines do
/// not.
constexpr std::size_t agentMessageLimit = 16'000;
constexpr int agentLines = 40;

// None means no limit: a closed user card gets 12, an expanded one gets none.
std::optional<int> limit(bool expanded, int lines) {
    return expanded ? std::nullopt : std::optional(lines);
}

/// Everything after the first line break (LF, VT, FF, CR, NEL, U+2028, U+2029; a CR LF pair is one);
/// empty without one. Their bytes never occur inside another character's encoding.
std::string afterFirstLineBreak(std::string_view text) {
    // Works byte by byte. Near the end of the text substr returns fewer bytes, or none, so the
    // comparisons simply fail and nothing is read past the end.
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        // The range 0x0A to 0x0D covers LF, VT, FF and CR. For "a\r\nb" the length is 2, so the
        // result is "b" and not a text that starts with a line feed.
        if (c >= 0x0A && c <= 0x0D)
            length = c == '\r' && text.substr(i + 1, 1) == "\n" ? 2 : 1;
        else if (text.substr(i, 2) == "\u0085")
            length = 2;
        else if (text.substr(i, 3) == "\u2028" || text.substr(i, 3) == "\u2029")
            length = 3;
        if (length) return std::string(text.substr(i + length));
    }
    return {};
}

/// More than `limit` user-perceived characters; counted only when the bytes allow it.
bool longerThan(std::string_view text, std::size_t limit) {
    // A text never has more characters than bytes, so 900 bytes or fewer settle the matter without
    // counting. 400 characters of three bytes each make 1,200 bytes, pass the first test and are
    // then found short enough.
    return text.size() > limit && unicode::characterCount(text) > limit;
}

// The empty mark for a running item is what StatusMark reads as the spinner, so any other status
// must return a symbol.
StatusMark statusMark(ItemStatus status) {
    switch (status) {
    case ItemStatus::running:
        return {};
    case ItemStatus::ok:
        return {"checkmark", Ink::accent};
    case ItemStatus::failed:
        return {"xmark", Ink::bad};
    case ItemStatus::declined:
        return {"nosign", Ink::secondary};
    case ItemStatus::info:
        break;
    }
    return {"circle.dotted", Ink::secondary};
}

/// "exit 2" in the bad colour for a non-zero code (never translated), then the duration.
void addRunFacts(std::vector<ItemFact>& facts, const TimelineItem& item, Localizer& localizer) {
    // Exit code 0 adds no fact, just like a missing code, so a command that went well shows only
    // its duration.
    if (item.exitCode && *item.exitCode != 0)
        facts.push_back({"exit " + std::to_string(*item.exitCode), Ink::bad});
    if (item.durationMs) facts.push_back({Format::duration(*item.durationMs, localizer), Ink::secondary});
}

std::optional<DetailBox> box(const TimelineItem& item, bool shown, DetailBox::Kind kind, std::string text,
                             double maxHeight) {
    // Tests the item's own detail, so a row without output gets no box even when it is expanded.
    if (!shown || item.detail.empty()) return std::nullopt;
    return DetailBox{kind, std::move(text), maxHeight};
}

AgentMessageView agentMessage(const TimelineItem& item, bool expanded, Localizer& localizer) {
    AgentMessageView view;
    view.runs = Format::markdown(item.text);
    // The limit counts bytes, not characters: 6,000 characters of three bytes each are 18,000
    // bytes and exceed it. A message within the limit has neither a line limit nor a toggle, so
    // `expanded` makes no difference to it.
    if (item.text.size() <= agentMessageLimit) return view;
    view.lines = limit(expanded, agentLines);
    view.more = localizer.tr(expanded ? "Show less" : "Show all");
    return view;
}

UserCardView userCard(const TimelineItem& item, bool precise, bool expanded, Date now, Localizer& localizer) {
    UserCardView view;
    const bool fromGroup = std::string_view(item.text).starts_with(mineHeader);
    // The group test comes first, so a message from the group keeps that label even if its detail
    // is "Queued".
    view.label = localizer.tr(fromGroup                 ? Loc("The group")
                              : item.detail == "Queued" ? Loc("You \u00B7 queued")
                                                        : Loc("You"));
    // The header line only marks the sender, so it is dropped from the text once the label says
    // the same.
    view.text = fromGroup ? afterFirstLineBreak(item.text) : item.text;
    view.stamp = itemStamp(item, precise, now, localizer);
    view.lines = limit(expanded, userLines);
    if (longerThan(item.text, userMessageLimit))
        view.more = localizer.tr(expanded ? "Show less" : "Show all");
    return view;
}

CommandRowView commandRow(const TimelineItem& item, bool expanded, Localizer& localizer) {
    CommandRowView view;
    view.icon = statusMark(item.status);
    view.command = localizer.tr(item.text, Catalog::Place::step);
    view.lines = limit(expanded, 1);
    // Added before the run facts, so "not run" stands ahead of any exit code or duration.
    if (item.status == ItemStatus::declined) view.facts.push_back({localizer.tr("not run"), Ink::secondary});
    addRunFacts(view.facts, item, localizer);
    view.box = box(item, expanded, DetailBox::Kind::code, item.detail, 260);
    return view;
}

FileChangeRowView fileChangeRow(const TimelineItem& item, bool expanded, Localizer& localizer) {
    FileChangeRowView view;
    view.icon = statusMark(item.status);
    view.verb = localizer.tr(item.status == ItemStatus::running    ? Loc("Editing")
                             : item.status == ItemStatus::declined ? Loc("Edit not applied")
                                                                   : Loc("Edited"));
    const auto shown = std::min<std::size_t>(item.files.size(), 3);
    for (std::size_t i = 0; i < shown; ++i)
        view.paths += (i ? ", " : "") + TextBound::visible(item.files[i].path);
    // Five files give three paths and " +2"; with three or fewer nothing is added.
    if (item.files.size() > 3) view.paths += " +" + std::to_string(item.files.size() - 3);
    view.box = box(item, expanded, DetailBox::Kind::patch, item.detail, 320);
    return view;
}

// Outside `pro` a failed check shows its log whatever `expanded` says, so closing the row does not
// hide it. In the other cases `expanded` alone decides.
CheckRowView checkRow(const TimelineItem& item, bool pro, bool expanded, Localizer& localizer) {
    CheckRowView view;
    view.icon = statusMark(item.status);
    view.title = localizer.tr(item.status == ItemStatus::ok        ? Loc("Checks passed")
                              : item.status == ItemStatus::running ? Loc("Running checks")
                                                                   : Loc("Checks failed"));
    view.titleInk = item.status == ItemStatus::failed ? Ink::bad : Ink::primary;
    view.command = item.text;
    addRunFacts(view.facts, item, localizer);
    // A failed check opens by itself in Simple mode.
    const bool shown = expanded || (item.status == ItemStatus::failed && !pro);
    // Only the end of a long log is kept, and it is cut only when the box is really shown.
    if (shown && !item.detail.empty())
        view.box = DetailBox{DetailBox::Kind::code, TextBound::tail(item.detail, checkLogLimit), 220};
    return view;
}

// Steps keep the order of the plan. A completed step is struck through and its text set in the
// secondary colour, while pending and current steps differ only in their symbol.
PlanView planBox(const TimelineItem& item) {
    PlanView view;
    for (const auto& step : item.plan) {
        switch (step.status) {
        case PlanStep::Status::pending:
            view.steps.push_back({"circle", Ink::secondary, step.text, Ink::primary, false});
            break;
        case PlanStep::Status::inProgress:
            view.steps.push_back({"circle.lefthalf.filled", Ink::accent, step.text, Ink::primary, false});
            break;
        case PlanStep::Status::completed:
            view.steps.push_back({"checkmark.circle.fill", Ink::accent, step.text, Ink::secondary, true});
            break;
        }
    }
    return view;
}

/// How an approval ended: the last non-empty line of its detail, as the engine wrote it.
std::string approvalText(const TimelineItem& item, Localizer& localizer) {
    auto lines = unicode::split(item.detail, unicode::isNewline);
    // A detail without any lines still needs a text, since the status line would otherwise show
    // only its icon and stamp.
    if (lines.empty()) return localizer.tr("Not approved");
    return localizer.trText(lines.back());
}

StatusLineView approvalLine(const TimelineItem& item, bool precise, bool expanded, Date now,
                            Localizer& localizer) {
    StatusLineView view;
    // Every status other than running and ok counts as ended without approval. It keeps the
    // default secondary colour and takes its text from the item's detail.
    switch (item.status) {
    case ItemStatus::running:
        view.symbol = "hourglass";
        view.ink = Ink::warn;
        view.text = localizer.tr("Waiting for your decision");
        break;
    case ItemStatus::ok:
        view.symbol = "checkmark.circle";
        view.ink = Ink::accent;
        view.text = localizer.tr("You approved once");
        break;
    default:
        view.symbol = "xmark.circle";
        view.text = approvalText(item, localizer);
    }
    auto action = localizer.tr(item.text, Catalog::Place::step);
    // Without an action `mono` stays unset, so the line has no empty second row.
    if (!action.empty()) {
        view.mono = std::move(action);
        view.monoLines = limit(expanded, 2);
    }
    // An answered card is stamped with its answer: when it was asked, and the wait after that.
    auto stamped = item;
    // The duration is the wait for the answer: asked at 10:00:00 with 90,000 ms, the card is
    // stamped 10:01:30. Dividing as a double keeps fractions of a second. The change is made on a
    // copy because the item itself is read-only here.
    if (item.status != ItemStatus::running && item.durationMs)
        stamped.at = item.at.adding(double(*item.durationMs) / 1000);
    view.stamp = itemStamp(stamped, precise, now, localizer);
    return view;
}

StatusLineView noteLine(const TimelineItem& item, bool precise, Date now, Localizer& localizer) {
    StatusLineView view;
    view.symbol = item.status == ItemStatus::failed ? "exclamationmark.triangle"
                  : item.status == ItemStatus::ok   ? "checkmark.circle"
                                                    : "circle.dotted";
    view.ink = item.status == ItemStatus::failed ? Ink::bad : Ink::secondary;
    // The text takes the icon's colour, so a failed note is in the bad colour throughout;
    // approvalLine leaves its text in the secondary colour.
    view.textInk = view.ink;
    view.text = localizer.trText(item.text);
    view.stamp = itemStamp(item, precise, now, localizer);
    return view;
}

} // namespace

std::string itemStamp(const TimelineItem& item, bool precise, Date now, Localizer& localizer) {
    // `now` matters only for the short form, where it tells today from another day.
    if (precise) return "#" + std::to_string(item.seq) + "  " + Format::precise(item.at, localizer);
    return Format::clock(item.at, now, localizer);
}

ItemView itemView(const TimelineItem& item, bool pro, bool precise, bool expanded, Date now,
                  Localizer& localizer) {
    // System and error items leave the switch and share noteLine, which tells them apart by
    // status, not by kind. A new kind without a case of its own would end there too.
    switch (item.kind) {
    case ItemKind::user:
        return userCard(item, precise, expanded, now, localizer);
    case ItemKind::agent:
        return agentMessage(item, expanded, localizer);
    case ItemKind::reasoning:
        return ReasoningView{item.text, limit(expanded, 2)};
    case ItemKind::command:
        return commandRow(item, expanded, localizer);
    case ItemKind::fileChange:
        return fileChangeRow(item, expanded, localizer);
    case ItemKind::plan:
        return planBox(item);
    case ItemKind::approval:
        return approvalLine(item, precise, expanded, now, localizer);
    case ItemKind::verification:
        return checkRow(item, pro, expanded, localizer);
    case ItemKind::system:
    case ItemKind::error:
        break;
    }
    return noteLine(item, precise, now, localizer);
}

bool opensLink(std::string_view link) {
    auto scheme = link.find(':');
    if (scheme == std::string_view::npos) return false;
    auto name = unicode::lowercased(link.substr(0, scheme));
    if (name != "http" && name != "https") return false;
    if (!link.substr(scheme).starts_with("://") || link.size() == scheme + 3) return false;
    // The cast matters where char is signed: without it the bytes of non-ASCII characters would be
    // negative, count as less than a space and get the link refused.
    return std::none_of(link.begin(), link.end(),
                        [](char c) { return static_cast<unsigned char>(c) <= ' ' || c == 0x7F; });
}

} // namespace fb
