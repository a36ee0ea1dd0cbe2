#pragma once
// Folders dropped onto a window: local folders are handed on in their order; a drop without one is refused.

#include <QObject>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <vector>

namespace fb {

class FolderDrop : public QObject {
public:
    using Dropped = std::function<void(std::vector<std::filesystem::path>)>;
    FolderDrop(QWidget& window, Dropped dropped);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Dropped dropped;
};

} // namespace fb
