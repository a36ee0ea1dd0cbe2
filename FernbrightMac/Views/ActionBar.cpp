/*
 * Turns a list of action rows into titled lines of chips and reports each press through `onChip`.
 * `render` throws the old widgets away and builds new ones, tagging each chip with its key as a
 * dynamic property. `chip` finds a button again by that tag, which is also how the stop shortcut
 * reaches whichever Stop chip exists at the moment.
 */
#include "ActionBar.hpp"

#include "Chip.hpp"
#include "Flow.hpp"
#include "InkLabel.hpp"
#include "Text.hpp"
#include "Theme.hpp"

#include <QHBoxLayout>
#include <QShortcut>
#include <QVBoxLayout>

namespace fb {

namespace {

constexpr const char* chipKey = "fbChipKey";

} // namespace

ActionBar::ActionBar(QWidget* parent) : QWidget(parent) {
    rows_ = new QVBoxLayout(this);
    rows_->setContentsMargins(0, 0, 0, 0);
    rows_->setSpacing(Space::xs);
    stop_ = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Period), this);
    stop_->setContext(Qt::WindowShortcut);
    connect(stop_, &QShortcut::activated, this, [this] {
        // Looked up at each key press, since rendering replaces the chips. Going through `click()`
        // takes the same path as the mouse.
        if (auto* stop = chip("stop"); stop && stop->isEnabled()) stop->click();
    });
}

void ActionBar::render(const std::vector<ActionRow>& rows) {
    if (rows == shown_) return;
    // Deleting a line's widget deletes its title and chips too; the layout item is separate and
    // needs its own delete.
    while (auto* item = rows_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const auto& row : rows) {
        auto* line = new QWidget;
        auto* across = new QHBoxLayout(line);
        across->setContentsMargins(0, 0, 0, 0);
        across->setSpacing(0);
        auto* title = new InkLabel(qs(row.title), [] { return Theme::shared().secondaryText(); });
        title->setFont(Theme::shared().font(TextSize::small, QFont::Medium));
        title->setFixedSize(84, 26);
        across->addWidget(title, 0, Qt::AlignTop);
        auto* chips = new QWidget;
        auto* flow = new Flow(Space::xs, chips);
        for (const auto& chip : row.chips) {
            auto* button = new Chip(qs(chip.title), chip.symbol);
            button->setEnabled(chip.enabled);
            button->setProperty(chipKey, qs(chip.key));
            if (!chip.help.empty()) setPlainToolTip(button, qs(chip.help));
            // The chip is captured by value, because the caller's rows need not outlive this call.
            connect(button, &QAbstractButton::clicked, this, [this, chip] {
                if (onChip) onChip(chip);
            });
            flow->addWidget(button);
        }
        // The chips' height depends on the width they get, so the layout has to ask for it again
        // when they wrap.
        QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        chips->setSizePolicy(policy);
        across->addWidget(chips, 1);
        rows_->addWidget(line);
    }
    shown_ = rows;
}

// Searches all descendants, as chips sit two widgets below the bar. The pointer holds only until a
// `render` with different rows.
Chip* ActionBar::chip(const std::string& key) const {
    for (auto* button : findChildren<QAbstractButton*>())
        if (button->property(chipKey).toString() == qs(key)) return dynamic_cast<Chip*>(button);
    return nullptr;
}

} // namespace fb
