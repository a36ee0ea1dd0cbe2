#include "QuestionBox.hpp"

#include "Theme.hpp"

#include <QApplication>
#include <QGridLayout>
#include <QMessageBox>
#include <QSpacerItem>

namespace fb {

namespace {

/// The narrowest a question gets: its buttons alone would leave a two-word title in a sliver of a box.
constexpr int questionWidth = 420;

/// Gives the box the app's palette now and after every change of it, for as long as the box lives.
class PaletteFollower : public QObject {
public:
    PaletteFollower(QMessageBox& box, std::function<void()> restyle)
        : QObject(&box), box_(box), restyle_(std::move(restyle)),
          changed_(Theme::shared().observe([this] { apply(); })) {
        apply();
    }

private:
    void apply() {
        // Every role set on the box itself, so that no palette the platform keeps for labels or buttons
        // shows through.
        auto palette = QApplication::palette();
        palette.setResolveMask(~QPalette::ResolveMask(0));
        box_.setPalette(palette);
        if (restyle_) restyle_();
    }

    QMessageBox& box_;
    std::function<void()> restyle_;
    Subscription changed_;
};

} // namespace

void shapeQuestion(QMessageBox& box, std::function<void()> restyle) {
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout()))
        grid->addItem(new QSpacerItem(questionWidth, 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                      grid->rowCount(), 0, 1, grid->columnCount());
    new PaletteFollower(box, std::move(restyle));
}

} // namespace fb
