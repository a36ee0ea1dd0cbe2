#pragma once
// Texts the line-protocol sessions make of an agent's tool calls: one-line titles, paths relative to
// the worktree, diff-like text of edit inputs, plans, and readable JSON.

#include "AgentEvent.hpp"
#include "SessionClock.hpp"

#include "FBCore/JSONValue.hpp"
#include "FBCore/Timeline.hpp"

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fb::ToolText {

/// How a tool call is shown: as a command with output, as a change of files, or not as an item.
enum class Role { command, files, silent };

/// One tool call in flight, as it is shown.
struct ToolCall {
    std::string name;
    Role role = Role::command;
    std::string title; ///< the command text, the change's label, or the silent tool's name
    std::vector<FileTouch> files;
    std::string diff;
    std::string note;                 ///< for silent calls: a text shown as an agent message
    SessionClock::duration started{}; ///< when it was described; durations count from here
};

/// The event that announces a call: a command, a change in progress, a plan, or a note; none for the
/// other silent calls.
std::optional<AgentEvent::Cases> announcement(const ToolCall& call, const std::string& id,
                                              const std::string& directory, const JSONValue& input);
/// The event that closes a call a turn left open: no exit code and no output; none for silent calls.
std::optional<AgentEvent::Cases> leftover(const ToolCall& call, const std::string& id, ItemStatus status,
                                          std::int64_t durationMs);

/// The worktree followed by its real path, when that resolves.
std::vector<std::string> roots(const std::string& directory);
/// The path without the first root (plus "/") that begins it; unchanged under no root.
std::string relative(const std::vector<std::string>& roots, const std::string& path);
/// Whether a file exists at the path, a relative path taken from the worktree.
bool exists(const std::string& directory, const std::string& path);

/// The non-empty lines joined by single spaces, trimmed, cut to `limit` characters with "…".
std::string oneLine(std::string_view text, std::size_t limit);
/// The text's lines (one trailing line feed dropped), each behind the mark; none for an empty text.
std::vector<std::string> marked(std::string_view text, char mark);
/// "── " and the path: the first line of every diff text.
std::string header(std::string_view path);
/// The hunks of an edit input: its "edits" array, or the input itself as the one edit (snake_case or
/// camelCase keys).
std::vector<std::string> editHunks(const JSONValue& input);
/// Lines joined by "\n", one "\n" after them, cut to 60000 bytes.
std::string diffText(const std::vector<std::string>& lines);

/// The first of the keys whose member is a string; "" when none is.
std::string field(const JSONValue& input, std::initializer_list<std::string_view> keys);
/// "MCP · server.tool" for "mcp__server__tool".
std::string mcpTitle(std::string_view name);
/// The plan of a TodoWrite input: one step per todo with a string "content".
std::vector<PlanStep> todos(const JSONValue& input);
/// The non-empty parts joined by " — ", cut to 1200 bytes.
std::string reason(std::vector<std::string> parts);

/// Indented JSON with sorted keys and plain slashes.
std::string pretty(const JSONValue& value);

} // namespace fb::ToolText
