#include "FolderDrop.hpp"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>

namespace fb {

namespace {

std::vector<std::filesystem::path> localPaths(const QMimeData* data) {
    std::vector<std::filesystem::path> paths;
    if (!data || !data->hasUrls()) return paths;
    for (const auto& url : data->urls())
        if (url.isLocalFile()) paths.emplace_back(url.toLocalFile().toStdString());
    return paths;
}

} // namespace

FolderDrop::FolderDrop(QWidget& window, Dropped dropped) : dropped(std::move(dropped)) {
    window.setAcceptDrops(true);
    window.installEventFilter(this);
}

bool FolderDrop::eventFilter(QObject* watched, QEvent* event) {
    // Anything but local files is left to the window.
    if (event->type() == QEvent::DragEnter) {
        auto* enter = static_cast<QDragEnterEvent*>(event);
        if (localPaths(enter->mimeData()).empty()) return QObject::eventFilter(watched, event);
        enter->acceptProposedAction();
        return true;
    }
    if (event->type() == QEvent::Drop) {
        auto* drop = static_cast<QDropEvent*>(event);
        auto paths = localPaths(drop->mimeData());
        if (paths.empty()) return QObject::eventFilter(watched, event);
        drop->acceptProposedAction();
        // The model keeps the folders among them.
        dropped(std::move(paths));
        return true;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace fb
