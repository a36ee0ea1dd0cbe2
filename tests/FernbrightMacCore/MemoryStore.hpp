#pragma once
// A key-value store in memory for the language choice and the remembered Mine setup in tests.

#include "FernbrightMac/Core/Localizer.hpp"

#include <map>

namespace fb {

class MemoryStore final : public KeyValueStore {
public:
    std::map<std::string, std::string> strings;
    std::map<std::string, std::string> bytes;

    std::optional<std::string> string(const std::string& key) const override {
        auto found = strings.find(key);
        return found == strings.end() ? std::nullopt : std::optional(found->second);
    }
    void setString(const std::string& key, const std::string& value) override { strings[key] = value; }
    std::optional<std::string> data(const std::string& key) const override {
        auto found = bytes.find(key);
        return found == bytes.end() ? std::nullopt : std::optional(found->second);
    }
    void setData(const std::string& key, const std::string& value) override { bytes[key] = value; }
};

} // namespace fb
