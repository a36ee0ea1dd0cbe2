#pragma once
// Polling for changes: the cursor of what a client has seen.

#include "Coding.hpp"

#include <cstdint>
#include <optional>

namespace fb {

struct SyncCursor {
    std::optional<UUID> epoch;    ///< none before the first reply
    std::int64_t version = 0;     ///< the version of the last reply taken
    std::optional<UUID> task;     ///< the task whose timeline the client shows
    std::int64_t itemVersion = 0; ///< 0: the client holds none of that timeline

    bool operator==(const SyncCursor&) const = default;
    FB_FIELDS(SyncCursor, epoch, version, task, itemVersion)
};

} // namespace fb
