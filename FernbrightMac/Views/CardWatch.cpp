#include "CardWatch.hpp"

#include "CardKey.hpp"
#include "KitButton.hpp"

#include <QApplication>
#include <QEvent>

namespace fb {

CardWatch::CardWatch(std::function<Date()> now, QObject* parent)
    : QObject(parent), now_(std::move(now)), waiting_(this) {
    waiting_.setInterval(100);
    connect(&waiting_, &QTimer::timeout, this, [this] { update(); });
    // A press anywhere on the card, its text included, counts as a look at it.
    qApp->installEventFilter(this);
    // A text field outside the card takes its keys, so its hints go while the field has the focus. Queued:
    // the focus also moves while a card is being deleted, its children half gone.
    connect(
        qApp, &QApplication::focusChanged, this, [this] { update(); }, Qt::QueuedConnection);
}

void CardWatch::follow(QWidget* card) {
    card_ = card;
}

void CardWatch::fresh() {
    sight_ = {};
}

void CardWatch::look() {
    if (!card_ || sight_.seen) return;
    sight_.seen = true;
    update();
}

bool CardWatch::armed() const {
    return cardKeysArmed(movedOnAnswer ? movedOnAnswer() : std::nullopt, sight_, now_());
}

void CardWatch::update() {
    if (!sight_.shown && card_ && card_->isVisible()) sight_.shown = now_();
    auto* field = focusedTextField();
    const bool keys = armed() && (!field || (card_ && card_->isAncestorOf(field)));
    if (card_)
        for (auto* child : card_->findChildren<QWidget*>())
            if (auto* button = dynamic_cast<KitButton*>(child)) button->setKeysShown(keys);
    if (armed() || !card_)
        waiting_.stop();
    else if (!waiting_.isActive())
        waiting_.start();
}

bool CardWatch::eventFilter(QObject* watched, QEvent* event) {
    if (!card_) return QObject::eventFilter(watched, event);
    if (watched == card_ && event->type() == QEvent::Show && !sight_.shown) update();
    if (event->type() == QEvent::MouseButtonPress) {
        auto* pressed = qobject_cast<QWidget*>(watched);
        if (pressed && (pressed == card_ || card_->isAncestorOf(pressed))) {
            // The card takes the keys from a field elsewhere, as a press on its row does.
            if (auto* field = focusedTextField(); field && !card_->isAncestorOf(field))
                card_->setFocus(Qt::MouseFocusReason);
            look();
        }
    }
    return QObject::eventFilter(watched, event);
}

} // namespace fb
