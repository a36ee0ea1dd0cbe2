/*
 * Describes each state-changing operation as a small struct of its arguments and gathers the
 * structs in one variant, so a CommandOp holds one operation at a time. Each struct carries a
 * compile-time fromPhone flag; allowedFromPhone visits the variant and returns the flag of the
 * case it holds, and Request::allowedFromPhone passes that answer on for command requests. A new
 * operation therefore needs its struct, its flag, its equality and a place in Cases.
 */
#pragma once
// The 33 operations that change the engine's state, and a command: one operation with the id its
// receipt is kept under.

#include "Coding.hpp"
#include "HostSettings.hpp"
#include "NewGroup.hpp"
#include "Project.hpp"
#include "WireNewTask.hpp"

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace fb {

struct CommandOp {
    // Each case says whether a paired phone may send it (`fromPhone`).

    struct addProject {
        // The flag belongs to the type, not to a value, so no argument can change the answer. A
        // case in the variant without it does not compile, because allowedFromPhone names it for
        // every alternative.
        static constexpr bool fromPhone = false;
        std::string path;
        bool operator==(const addProject&) const = default;
        FB_FIELDS(addProject, path)
    };
    struct updateProject {
        static constexpr bool fromPhone = false;
        // The whole record travels, not a list of changed fields, so a sender has to fill in the
        // members it does not mean to change as well.
        Project _0;
        bool operator==(const updateProject&) const = default;
        FB_FIELDS(updateProject, _0)
    };
    struct removeProject {
        static constexpr bool fromPhone = false;
        UUID _0;
        bool operator==(const removeProject&) const = default;
        FB_FIELDS(removeProject, _0)
    };
    struct createTask {
        // A phone may create tasks, although the project cases above are closed to it.
        static constexpr bool fromPhone = true;
        NewTask _0;
        bool operator==(const createTask&) const = default;
        FB_FIELDS(createTask, _0)
    };
    struct sendMessage {
        static constexpr bool fromPhone = true;
        UUID task;
        std::string text;
        bool operator==(const sendMessage&) const = default;
        FB_FIELDS(sendMessage, task, text)
    };
    struct decide {
        static constexpr bool fromPhone = true;
        UUID task;
        UUID approval;
        // Starts false, so a decision whose answer was never filled in does not approve anything.
        bool allow = false;
        bool operator==(const decide&) const = default;
        FB_FIELDS(decide, task, approval, allow)
    };
    struct stop {
        static constexpr bool fromPhone = true;
        UUID task;
        bool operator==(const stop&) const = default;
        FB_FIELDS(stop, task)
    };
    struct resume {
        static constexpr bool fromPhone = true;
        UUID task;
        bool operator==(const resume&) const = default;
        FB_FIELDS(resume, task)
    };
    struct retry {
        static constexpr bool fromPhone = true;
        UUID task;
        bool operator==(const retry&) const = default;
        FB_FIELDS(retry, task)
    };
    struct switchBack {
        static constexpr bool fromPhone = true;
        UUID task;
        bool operator==(const switchBack&) const = default;
        FB_FIELDS(switchBack, task)
    };
    struct verify {
        static constexpr bool fromPhone = true;
        UUID task;
        bool operator==(const verify&) const = default;
        FB_FIELDS(verify, task)
    };
    struct accept {
        static constexpr bool fromPhone = true;
        UUID task;
        bool operator==(const accept&) const = default;
        FB_FIELDS(accept, task)
    };
    struct rename {
        static constexpr bool fromPhone = true;
        UUID task;
        std::string title;
        bool operator==(const rename&) const = default;
        FB_FIELDS(rename, task, title)
    };
    /// Each mark is left as it is when absent.
    struct flag {
        static constexpr bool fromPhone = true;
        UUID task;
        // Optional, because absent and false differ: pinned = false with the other two absent
        // speaks of the pin alone.
        std::optional<bool> pinned;
        std::optional<bool> archived;
        std::optional<bool> unread;
        bool operator==(const flag&) const = default;
        FB_FIELDS(flag, task, pinned, archived, unread)
    };
    /// The case `delete`.
    struct deleteTask {
        static constexpr bool fromPhone = false;
        UUID task;
        // Both removals start off, so a deletion has to ask for the worktree and the branch
        // separately.
        bool removeWorktree = false;
        bool deleteBranch = false;
        bool operator==(const deleteTask&) const = default;
        // `delete` is a C++ keyword and cannot name a struct, so the case's name is given as text
        // instead.
        FB_FIELDS_NAMED(deleteTask, "delete", task, removeWorktree, deleteBranch)
    };
    struct integrate {
        static constexpr bool fromPhone = false;
        UUID project;
        // Order counts in comparisons: the same two tasks listed the other way round make an
        // unequal operation.
        std::vector<UUID> tasks;
        std::string title; ///< "": the default title
        bool operator==(const integrate&) const = default;
        FB_FIELDS(integrate, project, tasks, title)
    };
    struct updateSettings {
        static constexpr bool fromPhone = false;
        HostSettings _0;
        bool operator==(const updateSettings&) const = default;
        FB_FIELDS(updateSettings, _0)
    };
    struct setQueuePaused {
        static constexpr bool fromPhone = true;
        bool _0 = false;
        bool operator==(const setQueuePaused&) const = default;
        FB_FIELDS(setQueuePaused, _0)
    };
    struct stopAll {
        static constexpr bool fromPhone = true;
        // With no members, two values of this type are equal whenever they are compared.
        bool operator==(const stopAll&) const = default;
        FB_FIELDS(stopAll)
    };
    struct refreshAgents {
        static constexpr bool fromPhone = true;
        bool operator==(const refreshAgents&) const = default;
        FB_FIELDS(refreshAgents)
    };
    struct setRemoteAccess {
        // This case and those after it for the relay, pairing and device removal are closed to
        // phones, so a paired phone cannot widen remote access or admit another phone.
        static constexpr bool fromPhone = false;
        bool _0 = false;
        bool operator==(const setRemoteAccess&) const = default;
        FB_FIELDS(setRemoteAccess, _0)
    };
    struct setRemoteRelay {
        static constexpr bool fromPhone = false;
        bool _0 = false;
        bool operator==(const setRemoteRelay&) const = default;
        FB_FIELDS(setRemoteRelay, _0)
    };
    struct beginPairing {
        static constexpr bool fromPhone = false;
        bool operator==(const beginPairing&) const = default;
        FB_FIELDS(beginPairing)
    };
    struct cancelPairing {
        static constexpr bool fromPhone = false;
        bool operator==(const cancelPairing&) const = default;
        FB_FIELDS(cancelPairing)
    };
    struct answerPairing {
        static constexpr bool fromPhone = false;
        std::string device; ///< the asking phone's device id
        std::string code;   ///< the digits the user typed
        // Starts false, so an answer left unfilled does not admit the device.
        bool allow = false;
        bool operator==(const answerPairing&) const = default;
        FB_FIELDS(answerPairing, device, code, allow)
    };
    /// The paired device's id.
    struct removeDevice {
        static constexpr bool fromPhone = false;
        // A string, unlike the UUIDs that name tasks, projects and groups, because
        // PairedDevice::id is one.
        std::string _0;
        bool operator==(const removeDevice&) const = default;
        FB_FIELDS(removeDevice, _0)
    };
    struct createGroup {
        // Every group operation, from here to groupDelete, is refused to phones, even those whose
        // task counterparts are allowed, such as stop and resume.
        static constexpr bool fromPhone = false;
        NewGroup _0;
        bool operator==(const createGroup&) const = default;
        FB_FIELDS(createGroup, _0)
    };
    struct groupDecide {
        static constexpr bool fromPhone = false;
        UUID group;
        // Both pass and redo start false: an unfilled decision neither passes the group nor asks
        // for a rewind.
        bool pass = false;
        std::string feedback;
        bool redo = false; ///< rewind the group's worktree before the lead revises the design
        bool operator==(const groupDecide&) const = default;
        FB_FIELDS(groupDecide, group, pass, feedback, redo)
    };
    struct groupStop {
        static constexpr bool fromPhone = false;
        UUID group;
        bool operator==(const groupStop&) const = default;
        FB_FIELDS(groupStop, group)
    };
    struct groupResume {
        static constexpr bool fromPhone = false;
        UUID group;
        bool operator==(const groupResume&) const = default;
        FB_FIELDS(groupResume, group)
    };
    struct groupReport {
        static constexpr bool fromPhone = false;
        UUID group;
        bool operator==(const groupReport&) const = default;
        FB_FIELDS(groupReport, group)
    };
    struct groupFlag {
        static constexpr bool fromPhone = false;
        UUID group;
        // A plain bool, unlike the optional marks in flag: there is no way to say "leave as it
        // is", and an unfilled value means read.
        bool unread = false;
        bool operator==(const groupFlag&) const = default;
        FB_FIELDS(groupFlag, group, unread)
    };
    struct groupDelete {
        static constexpr bool fromPhone = false;
        UUID group;
        // Off unless asked for, as in deleteTask, but there is no choice about branches here.
        bool removeWorktrees = false;
        bool operator==(const groupDelete&) const = default;
        FB_FIELDS(groupDelete, group, removeWorktrees)
    };

    using Cases =
        std::variant<addProject, updateProject, removeProject, createTask, sendMessage, decide, stop, resume,
                     retry, switchBack, verify, accept, rename, flag, deleteTask, integrate, updateSettings,
                     setQueuePaused, stopAll, refreshAgents, setRemoteAccess, setRemoteRelay, beginPairing,
                     cancelPairing, answerPairing, removeDevice, createGroup, groupDecide, groupStop,
                     groupResume, groupReport, groupFlag, groupDelete>;
    // A default-built CommandOp is not empty: it holds the first alternative, addProject, with an
    // empty path. Moving another case to the front of Cases would change that default.
    Cases value;

    /// Whether a paired phone may send this operation.
    bool allowedFromPhone() const;
    /// The one text of this operation (sorted keys, the store's dates): what its digest is taken of.
    std::string digestText() const;

    // The variant compares which case is held before the contents, so stop and resume for the same
    // task are unequal.
    bool operator==(const CommandOp&) const = default;
};

struct Command {
    // A default-built id is all zeros and nothing here replaces it, so the client must set one,
    // for instance with UUID::random.
    UUID id; ///< chosen by the client; the key of the command's receipt
    CommandOp op;

    // Compares the id as well as the operation: the same operation under two ids makes two
    // different commands.
    bool operator==(const Command&) const = default;
    FB_FIELDS(Command, id, op)
};

} // namespace fb
