#include "LiveTaskFixture.hpp"

#include <algorithm>

namespace fb::test {

using TaskNoteTests = LiveTaskFixture;

TEST_F(TaskNoteTests, ANoteForTheWholeTaskIsSaidOnceWhateverSessionsRepeatIt) {
    auto count = [&](std::string_view text) {
        auto items = itemsOf(id);
        return std::count_if(items.begin(), items.end(), [&](const TimelineItem& item) {
            return item.kind == ItemKind::system && item.text == text;
        });
    };
    const std::string once(subAgentsRefused);
    feed(AgentEvent::notice{once});
    feed(AgentEvent::notice{once});
    // A later session of the same task, as a resume or a follow-up opens it.
    auto next = std::make_shared<RecordingSession>();
    generation = on([&] { return inside().opened(id, next, worktree); });
    feed(AgentEvent::notice{once});
    EXPECT_EQ(count(once), 1);

    // Other notices say what happened each time.
    feed(AgentEvent::notice{"Claude Code is now in plan permission mode."});
    feed(AgentEvent::notice{"Claude Code is now in plan permission mode."});
    EXPECT_EQ(count("Claude Code is now in plan permission mode."), 2);
}

} // namespace fb::test
