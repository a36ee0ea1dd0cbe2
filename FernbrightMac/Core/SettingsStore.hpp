#pragma once
// The app's user defaults: QSettings of the organisation and application names set at start.

#include "Localizer.hpp"

namespace fb {

class SettingsStore final : public KeyValueStore {
public:
    std::optional<std::string> string(const std::string& key) const override;
    void setString(const std::string& key, const std::string& value) override;
    std::optional<std::string> data(const std::string& key) const override;
    void setData(const std::string& key, const std::string& bytes) override;
};

} // namespace fb
