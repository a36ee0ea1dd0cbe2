#pragma once
// The desktop's folder chooser as the model asks for a repository.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace fb {

class FolderChooser {
public:
    virtual ~FolderChooser() = default;
    /// Lets the user pick one folder; `chosen` gets it, or nothing on cancel. Returns before the choice.
    virtual void chooseFolder(const std::string& prompt, const std::string& message,
                              std::function<void(std::optional<std::filesystem::path>)> chosen) = 0;
};

} // namespace fb
