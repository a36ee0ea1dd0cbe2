#pragma once
// Follows DeepSeek Harness's session record files and counts the output tokens of a session. The harness
// writes the folder: its links, FIFOs and devices are never opened or followed.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>

namespace fb {

class HarnessRecord {
public:
    /// An unfinished line longer than this is skipped up to its newline.
    static constexpr std::size_t lineLimit = 4 * 1024 * 1024;
    /// At most this many bytes of one log are read per call; the rest waits for the next one.
    static constexpr std::uint64_t readLimit = 8 * 1024 * 1024;

    explicit HarnessRecord(std::string root) : root(std::move(root)) {}

    /// Brings `answer` and `used` up to date with what the harness wrote since the last call.
    void read(const std::string& session);

    std::string root;
    std::optional<std::string> folder;
    std::int64_t answer = 0;
    std::int64_t used = 0;

private:
    struct Log {
        std::string path;
        std::uint64_t offset = 0;
        std::string rest;
        bool inherited = false;
        bool own = false;
        bool skipping = false; ///< inside a line that outgrew `lineLimit`
    };

    void takeIn(const std::string& session);
    void advance(Log& log);
    void take(std::string_view line, Log& log);

    std::map<std::string, Log> logs;
    std::set<std::string> others;
};

} // namespace fb
