/*
 * Turns the setup's current state into texts, menu entries and flags ready to draw, without
 * changing the setup. mineSetupView builds a row for each seat through seatRow, then the choices
 * under the table, and settles the problem line and Start last. seatRow works out what depends on
 * the other seats, such as a miner's number, and leaves the rest to one builder per cell. Menu
 * entries carry their change as data, to be applied when chosen. Nothing is kept between calls, so
 * a changed setup needs a new view.
 */
#include "MineSetupView.hpp"

#include "DisplayRules.hpp"
#include "LastKnown.hpp"

#include "FBCore/Budget.hpp"
#include "FBCore/Unicode.hpp"

#include <algorithm>

namespace fb {

namespace {

/// "xhigh" as "Xhigh": the level's first letter in upper case.
std::string capitalised(const std::string& level) {
    // Works on an ASCII first letter alone: an empty level, or one that starts with a digit or a
    // multi-byte character, comes back as it was, so UTF-8 text is never split.
    auto text = level;
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = char(text[0] - 'a' + 'A');
    return text;
}

// For these agents an empty model is a choice in itself, shown as the agent's default; for the
// others it reads as a choice still to be made.
bool choosesOwnDefault(AgentKind agent) {
    return agent == AgentKind::codex || agent == AgentKind::claude || agent == AgentKind::opencode;
}

SetupItem divider() {
    SetupItem item;
    item.divider = true;
    return item;
}

SetupItem editItem(std::string text, SeatEdit edit, bool enabled = true) {
    SetupItem item;
    item.text = std::move(text);
    item.enabled = enabled;
    item.edit = std::move(edit);
    return item;
}

SeatEdit budgetEdit(double amount) {
    // The kind tells which field counts. The agent is a filler that the positional initialiser
    // needs to reach the amount.
    return {SeatEdit::Kind::budget, AgentKind::mock, {}, amount};
}

SetupCell fixedCell(std::string text, std::string help = {}) {
    SetupCell cell;
    cell.text = std::move(text);
    cell.dim = true;
    cell.fixed = true;
    cell.help = std::move(help);
    return cell;
}

// odezTaken says that another miner already uses the agent that is limited to one miner.
SetupCell agentCell(const MineSetup& setup, const NewSeat& seat, bool odezTaken, Localizer& localizer) {
    SetupCell cell;
    cell.text = agentName(seat.agent, localizer);
    cell.accessibility = localizer.tr("Agent");
    for (auto kind : allCases<AgentKind>()) {
        const std::string name = agentName(kind, localizer);
        const SeatEdit edit{SeatEdit::Kind::agent, kind, {}, 0};
        auto status = setup.model().agent(kind);
        // Tested before availability, so a taken agent reads as taken even if it also has a
        // problem. The limit binds miners alone: the lead's and the foreman's rows still offer the
        // agent. A taken agent is disabled, while one that is not available stays selectable.
        if (kind == AgentKind::gcode && seat.role == MineRole::miner && odezTaken)
            cell.items.push_back(editItem(localizer.tr(Loc("%@ — one miner at most", name)), edit, false));
        else if (status && !status->problem)
            cell.items.push_back(editItem(name, edit));
        else
            cell.items.push_back(editItem(localizer.tr(Loc("%@ — not available", name)), edit));
    }
    return cell;
}

SetupCell modelCell(const MineSetup& setup, const NewSeat& seat, Localizer& localizer) {
    if (seat.agent == AgentKind::mock) return fixedCell(localizer.tr("Built in"));
    const auto& settings = setup.model().settings();
    const auto offered = setup.model().models(seat.agent);
    SetupCell cell;
    // With no known models there is nothing to list, so the name is typed. The text is then a
    // placeholder; what was typed reaches the row as modelText.
    if (offered.empty()) {
        cell.field = true;
        cell.text = localizer.tr("Agent default");
        cell.accessibility = localizer.tr("Model");
        return cell;
    }
    cell.accessibility = localizer.tr("Model");
    const bool ownDefault = choosesOwnDefault(seat.agent);
    if (ownDefault) {
        // The empty text stands for "no model named", the same state that the label below shows as
        // "Agent default".
        cell.items.push_back(editItem(localizer.tr(Loc("%@’s own default", label(seat.agent))),
                                      {SeatEdit::Kind::model, AgentKind::mock, {}, 0}));
        cell.items.push_back(divider());
    }
    for (const auto& name : offered)
        cell.models.emplace_back(name, settings.modelLabel(name, seat.agent));
    if (seat.model.empty()) {
        cell.text = localizer.tr(ownDefault ? "Agent default" : "Choose…");
        cell.dim = true;
    } else {
        cell.text = settings.modelLabel(seat.model, seat.agent);
    }
    return cell;
}

SetupCell effortCell(const NewSeat& seat, Localizer& localizer) {
    const auto& levels = efforts(seat.agent);
    if (levels.empty()) return fixedCell("—");
    SetupCell cell;
    cell.accessibility = localizer.tr("Effort");
    // The entry carries the raw level and shows a capitalised, translated label: "xhigh" is listed
    // as "Xhigh" but the edit still holds "xhigh".
    for (const auto& level : levels)
        cell.items.push_back(editItem(localizer.trText(capitalised(level)),
                                      {SeatEdit::Kind::effort, AgentKind::mock, level, 0}));
    cell.dim = seat.effort.empty();
    cell.text = cell.dim ? localizer.tr("Choose…") : localizer.trText(capitalised(seat.effort));
    return cell;
}

SetupCell budgetCell(const MineSetup& setup, const NewSeat& seat, Localizer& localizer) {
    // Comes before the paid and subscription cases because the budget has another unit here: 5
    // means five times the model's longest answer, and 0 means no limit. The label tells whether a
    // limit is set, not how high it is.
    if (seat.agent == AgentKind::dsh) {
        const auto five = UsageBudget::figure(5);
        SetupCell cell;
        cell.items = {
            editItem(localizer.tr("No limit"), budgetEdit(0)), divider(),
            editItem(localizer.tr(Loc("Max output: %@× the model’s longest answer", five)), budgetEdit(5))};
        cell.text = localizer.tr(seat.budget > 0 ? "Max output" : "No limit");
        cell.dim = seat.budget == 0;
        cell.help =
            localizer.tr(Loc("%@ bills your account without saying what a task costs, so the seat is held "
                             "to what it writes over the whole group, thinking included: %@ times the "
                             "longest answer its model can give.",
                             label(AgentKind(AgentKind::dsh)), five));
        cell.accessibility = localizer.tr("Output limit");
        return cell;
    }
    // Whether a seat costs money can depend on its model, so an empty one is replaced by the model
    // from the agent's settings before asking.
    const auto effective = seat.model.empty() ? setup.model().settings->config(seat.agent).model : seat.model;
    const bool paid = seat.agent != AgentKind::mock && isPaid(seat.agent, effective);
    // What is left after this is either paid, budgeted as an amount to spend, or a subscription,
    // budgeted in percent of the weekly allowance. An agent that is both counts as paid.
    if (!paid && !isSubscription(seat.agent))
        return fixedCell(seat.agent == AgentKind::mock ? "—" : localizer.tr("Free"),
                         localizer.tr("This seat costs nothing: there is nothing to budget."));
    SetupCell cell;
    cell.items = {editItem(localizer.tr("No budget"), budgetEdit(0)), divider()};
    // Used for the menu and for the chosen value, so the cell shows a budget in the same form as
    // its entry.
    auto amount = [&](double value) {
        return paid ? SpendBudget::label(value) : UsageBudget::figure(value) + "%";
    };
    if (paid)
        for (double choice : SpendBudget::choices)
            cell.items.push_back(editItem(localizer.tr(Loc("Up to %@", amount(choice))), budgetEdit(choice)));
    else
        for (double choice : UsageBudget::choices)
            cell.items.push_back(editItem(localizer.tr(Loc("%@ of the weekly allowance", amount(choice))),
                                          budgetEdit(choice)));
    if (seat.budget > 0) {
        cell.text = amount(seat.budget);
    } else {
        cell.text = localizer.tr("No budget");
        cell.dim = seat.budget == 0;
    }
    cell.help =
        paid ? localizer.tr("The most this seat may spend on its model over the whole group.")
             : localizer.tr(Loc("The share of %@'s weekly allowance this seat may use over the whole group.",
                                label(seat.agent)));
    cell.accessibility = localizer.tr("Budget");
    return cell;
}

SetupChoice projectChoice(const MineSetup& setup, Localizer& localizer) {
    SetupChoice choice;
    auto project = setup.project();
    // Without projects the chip asks for one and its menu stays empty; mineSetupView then words
    // the problem line to match.
    choice.text = project ? project->name : localizer.tr("Choose project");
    choice.icon = "folder";
    choice.accessibility = localizer.tr("Project");
    for (const auto& each : setup.model().projects()) {
        SetupItem item;
        item.text = each.name;
        item.project = each.id;
        choice.items.push_back(std::move(item));
    }
    return choice;
}

SetupChoice reportChoice(const MineSetup& setup, Localizer& localizer) {
    SetupChoice choice;
    choice.text = localizer.tr(MineSetup::every(setup.state().minutes));
    choice.icon = "clock";
    choice.help = localizer.tr("How often the foreman writes a progress report while the miners work.");
    choice.accessibility = localizer.tr("Progress reports");
    for (auto minutes : MineGroup::reportChoices) {
        SetupItem item;
        item.text = localizer.tr(MineSetup::every(minutes));
        item.minutes = minutes;
        choice.items.push_back(std::move(item));
    }
    return choice;
}

SetupChoice accessChoice(const MineSetup& setup, Localizer& localizer) {
    SetupChoice choice;
    choice.text = localizer.tr(Loc("Miners: %@", localizer.trText(label(setup.state().access))));
    choice.icon = "hand.raised";
    choice.help = localizer.tr("What the miners may do without asking. The lead and the foreman only read.");
    choice.accessibility = localizer.tr("Miners' access");
    // The modes are listed by hand, so a mode added to AccessMode does not appear here by itself.
    for (auto mode : {AccessMode(AccessMode::supervised), AccessMode(AccessMode::askAlways)}) {
        SetupItem item;
        item.text = localizer.trText(label(mode)) + " — " + localizer.trText(explanation(mode));
        item.access = mode;
        choice.items.push_back(std::move(item));
    }
    return choice;
}

} // namespace

// The index must be that of an existing seat; at() throws std::out_of_range otherwise.
SetupSeatRow seatRow(const MineSetup& setup, std::size_t index, Localizer& localizer) {
    const auto& seats = setup.state().seats;
    const auto& seat = seats.at(index);
    SetupSeatRow row;
    std::int64_t number = 0;
    // Counts the miners up to and including this seat, so numbers follow the order of the seats:
    // with lead, foreman, miner, miner, index 3 gives "Miner 2". Other roles ignore the number.
    for (std::size_t i = 0; i <= index; ++i)
        if (seats[i].role == MineRole::miner) ++number;
    bool odezTaken = false;
    // The seat itself is skipped; otherwise the miner that has the agent would see its own choice
    // disabled.
    for (std::size_t i = 0; i < seats.size(); ++i)
        if (i != index && seats[i].role == MineRole::miner && seats[i].agent == AgentKind::gcode)
            odezTaken = true;
    row.role = seat.role == MineRole::miner ? localizer.tr(Loc("Miner %@", number))
                                            : localizer.trText(label(seat.role));
    row.roleHelp = localizer.trText(explanation(seat.role));
    row.agent = agentCell(setup, seat, odezTaken, localizer);
    row.model = modelCell(setup, seat, localizer);
    row.modelText = seat.model;
    row.effort = effortCell(seat, localizer);
    row.budget = budgetCell(setup, seat, localizer);
    // Keeps at least one miner in the group: the last one has no remove button.
    row.removable = seat.role == MineRole::miner && setup.miners() >= 2;
    if (row.removable) row.removeAccessibility = localizer.tr(Loc("Remove miner %@", number));
    return row;
}

MineSetupView mineSetupView(const MineSetup& setup, Localizer& localizer) {
    MineSetupView view;
    for (std::size_t i = 0; i < setup.state().seats.size(); ++i)
        view.rows.push_back(seatRow(setup, i, localizer));
    const auto miners = setup.miners();
    const auto most = std::int64_t(MineGroup::maxMiners);
    view.canAddMiner = miners < MineGroup::maxMiners;
    view.minersNote =
        miners < MineGroup::maxMiners
            ? localizer.tr(
                  Loc("Up to %@ miners. They work at the same time, each in a worktree of its own.", most))
            : localizer.tr(Loc("%@ miners is the most a group takes.", most));
    view.project = projectChoice(setup, localizer);
    view.reports = reportChoice(setup, localizer);
    view.access = accessChoice(setup, localizer);
    const auto problem = setup.problem();
    const bool blank = unicode::trimmed(setup.state().prompt, unicode::isBlankOrNewline).empty();
    // A blank prompt is no mistake yet, so its message is held back, though Start stays off. The
    // comparison is with the English text of problem(), so both wordings must change together.
    // Without a project, whatever problem is left gives way to the advice to add a repository.
    if (problem && !(blank && *problem == "Describe the task."))
        view.problem = setup.project() ? localizer.trText(*problem) : localizer.tr("Add a repository first.");
    else if (!problem && setup.state().refusal)
        view.problem = localizer.trText(*setup.state().refusal);
    // Nothing starts while the service does not answer.
    const auto cutOff = cutOffReason(setup.model());
    // A problem or refusal already on the line takes precedence, since there is room for one
    // message.
    if (cutOff && !view.problem) view.problem = localizer.tr(*cutOff);
    // Uses the setup's own problem, not the line shown: with a blank prompt the line may be empty
    // while Start must stay off. A refusal does not block Start, so the same setup can be tried
    // again.
    view.canStart = !problem && !setup.state().starting && !cutOff;
    return view;
}

} // namespace fb
