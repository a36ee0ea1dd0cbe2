#pragma once
// The folder chooser: a window-modal file dialog that lets the user pick one folder, never a file.

#include "FernbrightMac/Core/FolderChooser.hpp"

#include <QPointer>
#include <QWidget>

namespace fb {

class DesktopFolderChooser final : public FolderChooser {
public:
    /// The window the dialog belongs to; none gives it a window of its own.
    void setParentWindow(QWidget* window) { parent = window; }

    void chooseFolder(const std::string& prompt, const std::string& message,
                      std::function<void(std::optional<std::filesystem::path>)> chosen) override;

private:
    QPointer<QWidget> parent;
};

} // namespace fb
