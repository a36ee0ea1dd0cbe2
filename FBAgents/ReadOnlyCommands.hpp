#pragma once
// The shell commands an agent may run in a supervised task without asking: they only read.

#include <array>
#include <string_view>

namespace fb {

inline constexpr std::array<std::string_view, 26> readOnlyCommands{
    "pwd",
    "ls",
    "ls -l",
    "ls -a",
    "ls -la",
    "ls -al",
    "git status",
    "git status --short",
    "git status --porcelain",
    "git status -s",
    "git branch",
    "git branch --show-current",
    "git diff",
    "git diff --stat",
    "git diff HEAD",
    "git diff --cached",
    "git diff --staged",
    "git diff --name-only",
    "git diff --name-status",
    "git diff --stat HEAD",
    "git log --oneline",
    "git log --oneline -5",
    "git log --oneline -10",
    "git log --oneline -20",
    "git show --stat",
    "git show --stat HEAD",
};

} // namespace fb
