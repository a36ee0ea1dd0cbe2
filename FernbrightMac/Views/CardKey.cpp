#include "CardKey.hpp"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QShortcut>
#include <QTextEdit>
#include <QWidget>

#include <map>
#include <set>

namespace fb {

namespace {

/// The card keys pressed and not let go since. A held key acts once, whatever the platform says of its
/// repeats: X reports a held key as a release and a fresh press, both with one timestamp, and the repeat
/// flag is set only when both are already queued. So a release counts once the next press of that key
/// comes at another time.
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
        switch (event->type()) {
        case QEvent::KeyRelease: {
            const auto* released = static_cast<QKeyEvent*>(event);
            if (!released->isAutoRepeat()) released_[released->key()] = released->timestamp();
            break;
        }
        case QEvent::ShortcutOverride:
        case QEvent::KeyPress: {
            // A shortcut's press is seen as its override first, and the press may never come.
            const auto* pressed = static_cast<QKeyEvent*>(event);
            auto release = released_.find(pressed->key());
            if (release == released_.end()) break;
            // Events made in this process carry no time: their release is always a real one.
            if (release->second == 0 || release->second != pressed->timestamp()) held_.erase(pressed->key());
            released_.erase(release);
            break;
        }
        case QEvent::ApplicationDeactivate:
            // The release goes to another program.
            held_.clear();
            released_.clear();
            break;
        default:
            break;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    using QObject::QObject;
    std::set<int> held_;
    /// Keys let go, with the time of their release, until their next press tells whether it was real.
    std::map<int, quint64> released_;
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
