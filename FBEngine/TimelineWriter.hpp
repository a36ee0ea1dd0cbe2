#pragma once
// The timeline writer: a task's items and their sequence numbers, the items of a run still open, and the
// turn's live text.

#include "FBEngine/EngineRun.hpp"

#include "FBCore/Timeline.hpp"
#include "FBCore/Values.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace fb {

/// What the timeline writer reads of the engine and may change.
class TimelineHost {
public:
    virtual ~TimelineHost() = default;
    /// The task's live run, whose open items and live text the writer keeps; none without one.
    virtual Run* liveRun(const UUID& task) = 0;
    /// The task's current attempt; 1 for a task that is gone.
    virtual std::int64_t attemptOf(const UUID& task) const = 0;
    virtual Date now() const = 0;
    /// Stores an item; a new one (seq 0) gets the next sequence number. Throws when the store fails.
    virtual TimelineItem put(TimelineItem item) = 0;
    /// Runs `body` in one store transaction, joining one already open. Throws when it is not committed.
    virtual void transaction(const std::function<void()>& body) = 0;
    virtual void log(const std::string& message) const = 0;
};

class TimelineWriter {
public:
    explicit TimelineWriter(TimelineHost& host) : host(host) {}

    /// Writes an item; one the store did not take comes back as it was given.
    TimelineItem add(TimelineItem item);
    /// Writes the item that follows the agent's work item `native`: the run's open one, else a new one of
    /// `kind`; it stays open while it is running. A new file change is held unwritten until it ends.
    void upsert(const UUID& task, const std::string& native, ItemKind kind,
                const std::function<void(TimelineItem&)>& edit);
    /// Runs `body` in one transaction. When that transaction fails, the store took back the sequence
    /// numbers it gave out: the items written in it are written again one at a time, each under a number
    /// the store really holds, so a later update never rewrites another item's row. Rethrows the failure.
    void batch(const std::function<void()>& body);

    // ---- the turn's live text
    void appendMessage(const UUID& task, const std::string& text);
    void replaceMessage(const UUID& task, const std::string& text);
    void clearMessage(const UUID& task);
    void appendOutput(const UUID& task, const std::string& text);
    void clearOutput(const UUID& task);

private:
    /// An item written in the open batch, as last written, and whether the batch gave it its row.
    struct Written {
        TimelineItem item;
        bool inserted = false;
    };

    void rewrite(std::vector<Written> written);

    TimelineHost& host;
    /// The items written since the outermost batch began; none outside a batch.
    std::optional<std::vector<Written>> journal;
};

} // namespace fb
