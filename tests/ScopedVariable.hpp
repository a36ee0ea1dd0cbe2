#pragma once
// An environment variable set (or with none, removed) for as long as the object lives.

#include <cstdlib>
#include <optional>
#include <string>

namespace fb::test {

class ScopedVariable {
public:
    ScopedVariable(const char* name, std::optional<std::string> value) : name(name) {
        if (const char* old = std::getenv(name)) before = old;
        set(value);
    }
    ~ScopedVariable() { set(before); }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    void set(const std::optional<std::string>& value) {
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    const char* name;
    std::optional<std::string> before;
};

} // namespace fb::test
