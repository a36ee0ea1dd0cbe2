#pragma once
// The one approval policy of the agent adapters: what a task's access mode lets an agent's step do on
// its own, what it refuses and with which sentence, and what it asks the user. An adapter decodes its
// agent's request into an ApprovalStep and encodes the Verdict in its agent's protocol.

#include "AgentLaunch.hpp"

#include "FBCore/Enum.hpp"

#include <string>

namespace fb {

/// What an agent asks leave for, whatever its protocol calls it: running something, changing files,
/// reading or looking something up, reaching a network host, asking the user a question of its own,
/// leaving its plan mode.
FB_ENUM(StepKind, command, edit, read, network, question, plan)

/// One step an agent asks about, as the policy sees it.
struct ApprovalStep {
    ApprovalStep(StepKind kind, std::string subject = {}) : kind(kind), subject(std::move(subject)) {}

    StepKind kind;
    /// What a refusal names: the file of an edit, the host of a connection.
    std::string subject;
    /// A command on the read-only list: it runs unless every step is to be asked.
    bool readsOnly = false;
    /// Let through in supervised tasks by the user's own settings (the project's check command) or by the
    /// demo agent's script (its run and write steps).
    bool cleared = false;
    /// The user allowed the same thing earlier in this turn: the same folders outside the worktree, the
    /// same host.
    bool granted = false;
    /// A host on the agent's network allow-list: it passes in every mode.
    bool listed = false;
};

/// What becomes of a step: it goes ahead, it is refused (with the sentence the adapter passes on, to the
/// agent or as a notice; empty for a silent refusal), or the user decides.
struct Verdict {
    FB_NESTED_ENUM(Answer, allow, refuse, ask)
    Answer answer = Answer::ask;
    std::string sentence;

    static Verdict allow() { return {Answer::allow, {}}; }
    static Verdict refuse(std::string sentence) { return {Answer::refuse, std::move(sentence)}; }
    static Verdict ask() { return {Answer::ask, {}}; }
    bool operator==(const Verdict&) const = default;
};

class ApprovalPolicy {
public:
    /// The adapters: each passes refusals on in its own words.
    FB_NESTED_ENUM(Adapter, claude, gcode, codex, acp, mock)

    ApprovalPolicy(Adapter adapter, AgentKind agent, AccessMode access, bool autoAllow = false)
        : adapter(adapter), agent(agent), access(access), autoAllow(autoAllow) {}
    ApprovalPolicy(Adapter adapter, const AgentLaunch& launch)
        : ApprovalPolicy(adapter, launch.kind, launch.access, launch.autoAllow) {}

    Verdict judge(const ApprovalStep& step) const;

private:
    /// The sentence of a refusal in a read-only task.
    std::string readOnly(const ApprovalStep& step) const;

    Adapter adapter;
    AgentKind agent;
    AccessMode access;
    /// The agent's setting that grants its requests in supervised tasks (OpenCode's).
    bool autoAllow;
};

} // namespace fb
