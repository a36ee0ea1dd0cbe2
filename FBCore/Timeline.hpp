#pragma once
// The entries of a task's timeline, their parts, and the not yet stored text of a running turn.

#include "Coding.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fb {

FB_ENUM(ItemKind, user, agent, reasoning, command, fileChange, plan, approval, system, verification, error)

FB_ENUM(ItemStatus, running, ok, failed, declined, info)

/// `erase` is written "delete", which C++ reserves.
enum class FileChangeKind { add, erase, update };
constexpr std::array<std::string_view, 3> fbEnumNames(FileChangeKind) {
    return {"add", "delete", "update"};
}

/// One file an agent touched.
struct FileTouch {
    std::string path;
    FileChangeKind change = FileChangeKind::add;

    bool operator==(const FileTouch&) const = default;
    FB_FIELDS(FileTouch, path, change)
};

/// One step of an agent's plan.
struct PlanStep {
    FB_NESTED_ENUM(Status, pending, inProgress, completed)

    std::string text;
    Status status = Status::pending;

    bool operator==(const PlanStep&) const = default;
    FB_FIELDS(PlanStep, text, status)
};

struct TimelineItem {
    /// Unique across all tasks; 0 until the store first writes the item.
    std::int64_t seq = 0;
    UUID taskID;
    std::int64_t attempt = 0;
    ItemKind kind = ItemKind::user;
    ItemStatus status = ItemStatus::info;
    Date at;
    /// The store's change version of the last write.
    std::int64_t version = 0;
    std::string text;
    std::string detail;
    std::optional<std::int32_t> exitCode;
    std::optional<std::int64_t> durationMs;
    std::vector<FileTouch> files;
    std::vector<PlanStep> plan;
    /// The agent's own id of the event behind the item; an open item is updated by it.
    std::string nativeID;

    static TimelineItem make(UUID taskID, std::int64_t attempt, ItemKind kind, ItemStatus status,
                             std::string text, std::string detail, std::string nativeID, Date now) {
        TimelineItem item;
        item.taskID = taskID;
        item.attempt = attempt;
        item.kind = kind;
        item.status = status;
        item.at = now;
        item.text = std::move(text);
        item.detail = std::move(detail);
        item.nativeID = std::move(nativeID);
        return item;
    }

    std::int64_t id() const { return seq; }

    bool operator==(const TimelineItem&) const = default;
    FB_FIELDS(TimelineItem, seq, taskID, attempt, kind, status, at, version, text, detail, exitCode,
              durationMs, files, plan, nativeID)
};

/// The agent's message being written and the running command's output, not yet items.
struct LiveState {
    std::string message;
    std::string output;

    bool isEmpty() const { return message.empty() && output.empty(); }

    bool operator==(const LiveState&) const = default;
    FB_FIELDS(LiveState, message, output)
};

} // namespace fb

template <> struct std::hash<fb::FileTouch> {
    std::size_t operator()(const fb::FileTouch& touch) const noexcept {
        return std::hash<std::string>{}(touch.path) * 31 + static_cast<std::size_t>(touch.change);
    }
};

template <> struct std::hash<fb::PlanStep> {
    std::size_t operator()(const fb::PlanStep& step) const noexcept {
        return std::hash<std::string>{}(step.text) * 31 + static_cast<std::size_t>(step.status);
    }
};
