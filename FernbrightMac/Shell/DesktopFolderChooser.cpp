#include "DesktopFolderChooser.hpp"

#include <QFileDialog>

namespace fb {

void DesktopFolderChooser::chooseFolder(const std::string& prompt, const std::string& message,
                                        std::function<void(std::optional<std::filesystem::path>)> chosen) {
    auto* dialog = new QFileDialog(parent, QString::fromStdString(message));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    dialog->setLabelText(QFileDialog::Accept, QString::fromStdString(prompt));
    dialog->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    // Answered through the signal: the dialog runs in the app's own event loop, never a nested one.
    QObject::connect(dialog, &QFileDialog::finished, dialog,
                     [dialog, chosen = std::move(chosen)](int result) {
                         auto files = dialog->selectedFiles();
                         if (result != QDialog::Accepted || files.size() != 1) return chosen(std::nullopt);
                         chosen(std::filesystem::path(files.front().toStdString()));
                     });
    dialog->open();
}

} // namespace fb
