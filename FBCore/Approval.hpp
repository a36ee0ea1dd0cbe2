#pragma once
// An agent's request that waits for the user's yes or no, and when an answer to it still counts.

#include "Coding.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fb {

FB_ENUM(ApprovalKind, command, fileChange, permissions)

FB_ENUM(ApprovalState, pending, approved, denied, expired, invalidated)

struct Approval {
    UUID id;
    ApprovalKind kind = ApprovalKind::command;
    std::string command;
    std::string directory;
    std::string reason;
    std::vector<std::string> files;
    /// For an edit, the proposed change.
    std::string detail;
    Date createdAt;
    Date expiresAt;
    ApprovalState state = ApprovalState::pending;
    std::optional<Date> decidedAt;
    /// The task's attempt when the request was made.
    std::int64_t attempt = 0;
    /// The store's epoch when the request was made.
    UUID epoch;

    /// The refusal of an answer that comes too late or is aimed elsewhere.
    static constexpr std::string_view notOpen = "That approval is no longer open.";

    /// A new pending request with a random id, made at `now`.
    static Approval make(ApprovalKind kind, std::string command, std::string directory, std::string reason,
                         std::vector<std::string> files, std::string detail, Date expiresAt,
                         std::int64_t attempt, UUID epoch, Date now) {
        Approval approval;
        approval.id = UUID::random();
        approval.kind = kind;
        approval.command = std::move(command);
        approval.directory = std::move(directory);
        approval.reason = std::move(reason);
        approval.files = std::move(files);
        approval.detail = std::move(detail);
        approval.createdAt = now;
        approval.expiresAt = expiresAt;
        approval.attempt = attempt;
        approval.epoch = epoch;
        return approval;
    }

    /// Whether an answer still counts as far as the approval itself tells: it is pending, was made in this
    /// opening of the store and in the task's current attempt, and has not expired at `now`. The task must
    /// also be waiting for this very approval (`TaskRecord::acceptsAnswer`).
    bool isOpen(const UUID& currentEpoch, std::int64_t currentAttempt, Date now) const {
        return state == ApprovalState::pending && epoch == currentEpoch && attempt == currentAttempt &&
               expiresAt > now;
    }

    bool operator==(const Approval&) const = default;
    FB_FIELDS(Approval, id, kind, command, directory, reason, files, detail, createdAt, expiresAt, state,
              decidedAt, attempt, epoch)
};

} // namespace fb
