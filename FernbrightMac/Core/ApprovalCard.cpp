#include "ApprovalCard.hpp"

#include "DisplayRules.hpp"
#include "LastKnown.hpp"
#include "Paths.hpp"

namespace fb {

namespace {

constexpr std::size_t listedFiles = 8;

Loc titleOf(ApprovalKind kind) {
    switch (kind) {
    case ApprovalKind::command:
        return "Run this command?";
    case ApprovalKind::fileChange:
        return "Apply this edit?";
    case ApprovalKind::permissions:
        break;
    }
    return "Grant this for the current turn?";
}

std::string fileList(const std::vector<std::string>& files, Localizer& localizer) {
    std::string text;
    for (std::size_t i = 0; i < files.size() && i < listedFiles; ++i)
        text += (i ? "\n" : "") + files[i];
    if (files.size() > listedFiles)
        text += "\n" + localizer.tr(Loc("\u2026and %@ more", std::int64_t(files.size() - listedFiles)));
    return text;
}

} // namespace

ApprovalCardView approvalCard(const AppModel& model, const TaskRecord& task, const Approval& approval,
                              Date now, const std::string& home, Localizer& localizer) {
    ApprovalCardView view;
    view.request = approval.id;
    view.title = localizer.tr(titleOf(approval.kind));
    view.expiresAt = approval.expiresAt;
    setCountdown(view, now, localizer);
    view.command = localizer.tr(approval.command, Catalog::Place::step);
    view.directoryName = localizer.tr("Directory");
    view.directory = homeForm(approval.directory, home);
    view.reasonName = localizer.tr("Reason");
    if (!approval.reason.empty()) view.reason = localizer.trText(approval.reason);
    view.filesName = localizer.tr("Files");
    if (!approval.files.empty()) view.files = fileList(approval.files, localizer);
    view.askedByName = localizer.tr("Asked by");
    const std::string agent = agentName(task.agent, localizer);
    if (auto seat = model.seat(task))
        view.askedBy = localizer.tr(Loc("%@ of \u201C%@\u201D, %@, in its worktree",
                                        localizer.trText(seat->seat.name()), seat->group.title, agent));
    else
        view.askedBy = localizer.tr(Loc("%@, in its worktree", agent));
    if (!approval.detail.empty()) {
        if (approval.kind == ApprovalKind::fileChange)
            view.details = {localizer.tr("Show the edit"), {DetailBox::Kind::patch, approval.detail, 240}};
        else
            view.details = {
                localizer.tr("Show details"),
                {DetailBox::Kind::code, localizer.tr(approval.detail, Catalog::Place::step), 200}};
    }
    view.scope = localizer.tr(approval.kind == ApprovalKind::permissions ? "Applies until this turn ends."
                                                                         : "Applies to this request only.");
    view.deny = localizer.tr("Deny");
    view.approve = localizer.tr("Approve Once");
    // Key names as the menus write them.
    view.denyKeys = "Ctrl+Backspace";
    view.approveKeys = "Ctrl+Return";
    if (auto why = cutOffReason(model)) view.unavailable = localizer.tr(*why);
    return view;
}

void setCountdown(ApprovalCardView& view, Date now, Localizer& localizer) {
    const auto left = Format::countdown(view.expiresAt, now);
    view.countdown = localizer.tr(Loc("Expires in %@ \u00B7 no answer means no", left));
    view.shortCountdown = localizer.tr(Loc("Expires in %@", left));
}

ApprovalFit approvalFit(double width, double title, double countdown, double scope, double answers) {
    // The header row keeps 8 points beside the title; the answer row 10 between its parts, and a
    // flexible space of at least 10 between the note and the answers.
    return {title + 8 + countdown <= width, scope + 10 + 10 + 10 + answers <= width};
}

} // namespace fb
