#include "CardKey.hpp"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QShortcut>
#include <QTextEdit>
#include <QWidget>

#include <set>

namespace fb {

namespace {

/// The card keys pressed and not let go since. A held key acts once, whatever the platform says of its
/// repeats: some X servers report a held key as fresh presses, without the repeat flag.
class HeldKeys : public QObject {
public:
    static HeldKeys& shared() {
        static QPointer<HeldKeys> keys;
        if (!keys) {
            keys = new HeldKeys(qApp);
            qApp->installEventFilter(keys);
        }
        return *keys;
    }
    /// Whether a press of `key` is a fresh one; it stays held until let go.
    bool press(int key) { return held_.insert(key).second; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyRelease) {
            const auto* released = static_cast<QKeyEvent*>(event);
            if (!released->isAutoRepeat()) held_.erase(released->key());
        } else if (event->type() == QEvent::ApplicationDeactivate) {
            // The release goes to another program.
            held_.clear();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    using QObject::QObject;
    std::set<int> held_;
};

} // namespace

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
    for (const auto& key : keys) {
        auto* shortcut = new QShortcut(key, card);
        shortcut->setAutoRepeat(false);
        // A press while the card waits holds the key too: held on, it would act on a card not yet seen.
        connect(shortcut, &QShortcut::activated, this, [act, armed, key = key[0].key()] {
            if (HeldKeys::shared().press(key) && (!armed || armed())) act();
        });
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
