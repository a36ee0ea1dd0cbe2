#pragma once
// A seat of a Mine group's page: its name, agent, what it does now and its budget; a click opens its task.

#include "FernbrightMac/Core/MineSeatRows.hpp"

#include <QAbstractButton>

#include <functional>

namespace fb {

class Pulse;

class MineSeatRow : public QAbstractButton {
public:
    /// `open` opens the seat's task.
    explicit MineSeatRow(std::function<void(const UUID&)> open, QWidget* parent = nullptr);
    void render(const SeatRowView& view);
    const SeatRowView& view() const { return view_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    SeatRowView view_;
    QWidget* dot_;
    Pulse* pulse_;
    bool hovering_ = false;
};

} // namespace fb
