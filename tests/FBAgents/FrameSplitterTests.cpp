/*
 * Checks how text arriving in chunks is cut into frames at a separator, and when the splitter
 * reports that too much waits without one.
 */
#include "FBAgents/FrameSplitter.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace fb {
namespace {

// One splitter takes all chunks in order, so a frame may begin in one chunk and end in a later
// one.
std::vector<std::string> split(char separator, std::vector<std::string_view> chunks) {
    FrameSplitter splitter(separator);
    std::vector<std::string> frames;
    for (auto chunk : chunks)
        splitter.push(chunk, [&](std::string frame) { frames.push_back(std::move(frame)); });
    return frames;
}

TEST(FrameSplitter, CutsAtTheSeparatorDroppingEmptyFramesAndKeepingTheUnterminatedRest) {
    struct Case {
        char separator;
        std::vector<std::string_view> chunks;
        std::vector<std::string> frames;
    };
    // Only the separator cuts: a \r before the newline stays in the frame, and a newline is plain
    // text when the separator is \x1e.
    const Case cases[] = {
        {'\n', {"a\n\nb\r\nc"}, {"a", "b\r"}},
        {'\n', {"\na\n"}, {"a"}},
        {'\n', {"x\r\n"}, {"x\r"}},
        {'\n', {"he", "llo\nwor", "ld\n"}, {"hello", "world"}},
        {'\x1e', {"line 1\nline 2\x1e\x1e", "z\x1e"}, {"line 1\nline 2", "z"}},
        {'\n', {"no end"}, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(split(c.separator, c.chunks), c.frames);
}

TEST(FrameSplitter, ReportsOverflowOnlyBeyondTheFrameLimit) {
    FrameSplitter splitter('\n');
    auto ignore = [](std::string) {};
    // The finished frame leaves nothing pending, so this block plus "y" reaches the limit exactly
    // and "z" is the first byte beyond it.
    std::string block(FrameSplitter::frameLimit - 1, 'x');
    EXPECT_TRUE(splitter.push("done\n", ignore));
    EXPECT_TRUE(splitter.push(block, ignore));
    EXPECT_TRUE(splitter.push("y", ignore));
    EXPECT_EQ(splitter.pendingSize(), FrameSplitter::frameLimit);
    EXPECT_FALSE(splitter.push("z", ignore));
}

} // namespace
} // namespace fb
