#include "FolderDrop.hpp"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>

namespace fb {

namespace {

/// The dropped local folders in their dropped order; files and remote places are left out.
std::vector<std::filesystem::path> folders(const QMimeData* data) {
    std::vector<std::filesystem::path> paths;
    if (!data || !data->hasUrls()) return paths;
    for (const auto& url : data->urls())
        if (url.isLocalFile() && QFileInfo(url.toLocalFile()).isDir())
            paths.emplace_back(url.toLocalFile().toStdString());
    return paths;
}

} // namespace

FolderDrop::FolderDrop(QWidget& window, Dropped dropped) : dropped(std::move(dropped)) {
    window.setAcceptDrops(true);
    window.installEventFilter(this);
}

bool FolderDrop::eventFilter(QObject* watched, QEvent* event) {
    // A drop without a folder is left to the window, which refuses it.
    if (event->type() == QEvent::DragEnter) {
        auto* enter = static_cast<QDragEnterEvent*>(event);
        if (folders(enter->mimeData()).empty()) return QObject::eventFilter(watched, event);
        enter->acceptProposedAction();
        return true;
    }
    if (event->type() == QEvent::Drop) {
        auto* drop = static_cast<QDropEvent*>(event);
        auto paths = folders(drop->mimeData());
        if (paths.empty()) return QObject::eventFilter(watched, event);
        drop->acceptProposedAction();
        dropped(std::move(paths));
        return true;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace fb
