#pragma once
// The one error a user sees: a finished English sentence (a key of the app's translation catalog).

#include <exception>
#include <string>

namespace fb {

class HostError : public std::exception {
public:
    explicit HostError(std::string description) : description(std::move(description)) {}
    const char* what() const noexcept override { return description.c_str(); }
    bool operator==(const HostError& other) const { return description == other.description; }

    std::string description;
};

} // namespace fb
