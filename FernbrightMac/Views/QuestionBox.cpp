#include "QuestionBox.hpp"

#include <QApplication>
#include <QGridLayout>
#include <QMessageBox>
#include <QSpacerItem>

namespace fb {

namespace {

/// The narrowest a question gets: its buttons alone would leave a two-word title in a sliver of a box.
constexpr int questionWidth = 420;

} // namespace

void shapeQuestion(QMessageBox& box) {
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout()))
        grid->addItem(new QSpacerItem(questionWidth, 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                      grid->rowCount(), 0, 1, grid->columnCount());
    // Every role set on the box itself, so that no palette the platform keeps for labels or buttons
    // shows through: the box follows the app's light or dark appearance as a whole.
    auto palette = QApplication::palette();
    palette.setResolveMask(~QPalette::ResolveMask(0));
    box.setPalette(palette);
}

} // namespace fb
