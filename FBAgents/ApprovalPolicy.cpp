/*
 * Turns one requested step and the task's access mode into allow, refuse or ask. The tests run in
 * a fixed order and the first match decides, so an allowance is weighed before the read-only
 * refusal. Refusals in read-only tasks take their wording from the adapter, and an empty sentence
 * makes the refusal silent.
 */
#include "ApprovalPolicy.hpp"

namespace fb {

namespace {

const char* const noQuestions =
    "Fern Bright cannot show interactive questions. Ask in your reply and end your "
    "turn; the user will answer in their next message.";

std::string notLetThrough(const std::string& host) {
    return "This task is read-only, so it was not let through to " + host + ".";
}

} // namespace

Verdict ApprovalPolicy::judge(const ApprovalStep& step) const {
    // Codex is started with its own approval policy for the access mode; whatever it still asks, the
    // user answers.
    if (adapter == Adapter::codex) return Verdict::ask();
    // Decided before the allowances, so no flag on the step can let a question through.
    if (step.kind == StepKind::question)
        return Verdict::refuse(access == AccessMode::readOnly ? readOnly(step) : noQuestions);
    bool supervised = access == AccessMode::supervised;
    // A listed host passes in every mode. With autoAllow in a supervised task an edit is allowed,
    // but a network step that is neither listed nor granted goes on to ask.
    if (step.listed || (step.granted && access != AccessMode::readOnly) ||
        (step.readsOnly && access != AccessMode::askAlways) || (step.cleared && supervised) ||
        (autoAllow && supervised && step.kind != StepKind::network))
        return Verdict::allow();
    // A read without an allowance is not refused here; the user decides.
    if (access == AccessMode::readOnly && step.kind != StepKind::read) return Verdict::refuse(readOnly(step));
    return Verdict::ask();
}

std::string ApprovalPolicy::readOnly(const ApprovalStep& step) const {
    switch (adapter) {
    case Adapter::claude:
        if (step.kind == StepKind::plan)
            return "This task is read-only in Fern Bright and stays in plan mode. Your plan was shown to the "
                   "user; end your turn.";
        return "This task is read-only in Fern Bright, so this was not run. Describe the change instead of "
               "making it.";
    case Adapter::gcode:
        return step.kind == StepKind::plan ? "This task is read-only, so R-Odez stays in plan mode." : "";
    case Adapter::acp:
        if (step.kind == StepKind::network) return notLetThrough(step.subject);
        return "This task is read-only, so " + std::string(label(agent)) +
               " was refused a step that could change something.";
    case Adapter::mock:
        if (step.kind == StepKind::edit)
            return "Read-only access: the edit to " + step.subject + " was not applied.";
        if (step.kind == StepKind::network) return notLetThrough(step.subject);
        return "";
    // judge has already answered ask for this adapter, so it needs no sentence.
    case Adapter::codex:
        break;
    }
    return "";
}

} // namespace fb
