#pragma once
// Watches a card for its keys: when it came on screen and whether the user looked at it (a press on it,
// or the page's word), and draws its buttons' key hints only while its keys act.

#include "FernbrightMac/Core/CardKeyArming.hpp"

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <optional>

namespace fb {

class CardWatch : public QObject {
public:
    explicit CardWatch(std::function<Date()> now, QObject* parent = nullptr);

    /// When the answer was given after which the app moved the selection on to the card's task; none while
    /// the user chose it.
    std::function<std::optional<Date>()> movedOnAnswer;

    /// The card on show, or none; the same card keeps what was seen of it.
    void follow(QWidget* card);
    /// Another card, or another request on the same card: seen afresh from now on.
    void fresh();
    /// The user looked at the card: its keys act at once.
    void look();
    /// Whether the card's keys act now.
    bool armed() const;
    /// Notes the card's coming on screen if it is shown, and draws its key hints as its keys stand; a
    /// timer calls it again while they wait.
    void update();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<Date()> now_;
    QPointer<QWidget> card_;
    CardSight sight_;
    QTimer waiting_;
};

} // namespace fb
