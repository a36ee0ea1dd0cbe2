#include "CardKey.hpp"

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QShortcut>
#include <QTextEdit>
#include <QWidget>

namespace fb {

std::vector<QKeySequence> returnKeySequences() {
    return {QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)};
}

QWidget* focusedTextField() {
    auto* focus = QApplication::focusWidget();
    if (auto* line = qobject_cast<QLineEdit*>(focus)) return line->isReadOnly() ? nullptr : line;
    if (auto* text = qobject_cast<QTextEdit*>(focus)) return text->isReadOnly() ? nullptr : text;
    if (auto* plain = qobject_cast<QPlainTextEdit*>(focus)) return plain->isReadOnly() ? nullptr : plain;
    return nullptr;
}

CardKey::CardKey(QWidget* card, const std::vector<QKeySequence>& keys, std::function<void()> act,
                 std::function<bool()> armed)
    : QObject(card), card_(card) {
    const auto press = [act = std::move(act), armed = std::move(armed)] {
        if (!armed || armed()) act();
    };
    for (const auto& key : keys) {
        auto* shortcut = new QShortcut(key, card);
        shortcut->setAutoRepeat(false);
        connect(shortcut, &QShortcut::activated, this, press);
        shortcuts_.push_back(shortcut);
    }
    // A disabled shortcut leaves the key to the focused widget.
    connect(qApp, &QApplication::focusChanged, this, [this] { follow(); });
    follow();
}

bool CardKey::live() const {
    return !shortcuts_.empty() && shortcuts_.front()->isEnabled();
}

void CardKey::follow() {
    auto* field = focusedTextField();
    const bool live = !field || card_->isAncestorOf(field);
    for (auto* shortcut : shortcuts_)
        shortcut->setEnabled(live);
}

} // namespace fb
