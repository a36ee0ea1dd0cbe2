#include "DesktopFolderChooser.hpp"

#include "FernbrightMac/Views/Text.hpp"

#include "FBCore/Product.hpp"

#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>

#include <vector>

namespace fb {

namespace {

/// Puts the message above the rows of Qt's own dialog, as a plain-text label; false when the dialog has
/// no rows of its own (a native one).
bool showMessage(QFileDialog& dialog, const QString& message) {
    auto* grid = qobject_cast<QGridLayout*>(dialog.layout());
    if (!grid) return false;
    struct Placed {
        QLayoutItem* item;
        int row, column, rows, columns;
    };
    std::vector<Placed> placed;
    while (grid->count() > 0) {
        Placed next{};
        grid->getItemPosition(0, &next.row, &next.column, &next.rows, &next.columns);
        next.item = grid->takeAt(0);
        placed.push_back(next);
    }
    const int columns = grid->columnCount();
    for (const auto& item : placed)
        grid->addItem(item.item, item.row + 1, item.column, item.rows, item.columns);
    auto* label = plainLabel(message);
    label->setWordWrap(true);
    grid->addWidget(label, 0, 0, 1, columns);
    return true;
}

} // namespace

void DesktopFolderChooser::chooseFolder(const std::string& prompt, const std::string& message,
                                        std::function<void(std::optional<std::filesystem::path>)> chosen) {
    auto* dialog = new QFileDialog(parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOptions(QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
    dialog->setLabelText(QFileDialog::Accept, QString::fromStdString(prompt));
    // Titled with the product, as every dialog is; the message reads inside it.
    const QString text = QString::fromStdString(message);
    dialog->setWindowTitle(showMessage(*dialog, text) ? qs(Product::name) : text);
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
