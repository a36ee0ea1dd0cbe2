/*
 * Builds the message box, connects the answer, shapes the box and opens it without blocking, so
 * askRemoval returns before the user has answered. shapeQuestion comes after the buttons exist
 * because its restyle callback colours one of them.
 */
#include "RemovalQuestion.hpp"

#include "QuestionBox.hpp"
#include "Text.hpp"
#include "Theme.hpp"

#include "FBCore/Product.hpp"

#include <QPushButton>

namespace fb {

QMessageBox* askRemoval(QWidget* window, const RemovalView& removal,
                        std::function<void(bool remove)> answered) {
    auto* box = new QMessageBox(window);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(qs(Product::name));
    box->setTextFormat(Qt::PlainText);
    box->setText(qs(removal.title));
    setPlainInformativeText(box, qs(removal.message));
    auto* remove = box->addButton(menuText(qs(removal.remove)), QMessageBox::DestructiveRole);
    auto* cancel = box->addButton(menuText(qs(removal.cancel)), QMessageBox::RejectRole);
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    // Compares with the destructive button alone, so whatever else ends the box counts as no.
    QObject::connect(box, &QMessageBox::finished, box,
                     [box, remove, answered] { answered(box->clickedButton() == remove); });
    // Drawn as what it does: it removes.
    shapeQuestion(*box, [remove] {
        // Only the text colour is set here; the button inherits the other roles from the box.
        QPalette palette;
        palette.setColor(QPalette::ButtonText, Theme::shared().color(Palette::bad));
        remove->setPalette(palette);
    });
    box->open();
    return box;
}

} // namespace fb
