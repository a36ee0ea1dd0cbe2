#pragma once
// The one vocabulary between every client and the engine: a request and its answer.

#include "Coding.hpp"
#include "Timeline.hpp"
#include "WireCommands.hpp"
#include "WireDiff.hpp"
#include "WireReceipt.hpp"
#include "WireRemote.hpp"
#include "WireSync.hpp"

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace fb {

struct Request {
    struct sync {
        SyncCursor _0;
        FB_FIELDS(sync, _0)
    };
    struct command {
        Command _0;
        FB_FIELDS(command, _0)
    };
    /// An earlier page: items below `beforeSeq`, at most `limit` of them.
    struct timeline {
        UUID task;
        std::int64_t beforeSeq = 0;
        std::int64_t limit = 0;
        FB_FIELDS(timeline, task, beforeSeq, limit)
    };
    struct diff {
        UUID task;
        FB_FIELDS(diff, task)
    };
    struct verificationLog {
        UUID task;
        FB_FIELDS(verificationLog, task)
    };
    struct repo {
        UUID project;
        FB_FIELDS(repo, project)
    };
    struct remote {
        FB_FIELDS(remote)
    };

    using Cases = std::variant<sync, command, timeline, diff, verificationLog, repo, remote>;
    Cases value;

    /// Whether a paired phone may make this request.
    bool allowedFromPhone() const;
};

/// The sync case of a Response, over either form of the reply.
template <class Reply> struct SyncAnswer {
    Reply _0;
    FB_FIELDS_NAMED(SyncAnswer, "sync", _0)
};

struct Response {
    using sync = SyncAnswer<SyncReply>;
    struct receipt {
        Receipt _0;
        FB_FIELDS(receipt, _0)
    };
    /// Ascending sequence order.
    struct timeline {
        std::vector<TimelineItem> _0;
        FB_FIELDS(timeline, _0)
    };
    struct diff {
        DiffReply _0;
        FB_FIELDS(diff, _0)
    };
    /// The check log's text; "" when the task has none.
    struct log {
        std::string _0;
        FB_FIELDS(log, _0)
    };
    struct repo {
        RepoInfo _0;
        FB_FIELDS(repo, _0)
    };
    struct remote {
        RemoteStatus _0;
        FB_FIELDS(remote, _0)
    };
    /// Why the request failed, as one finished sentence.
    struct error {
        std::string _0;
        FB_FIELDS(error, _0)
    };

    using Cases = std::variant<sync, receipt, timeline, diff, log, repo, remote, error>;
    Cases value;
};

} // namespace fb
