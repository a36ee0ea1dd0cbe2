#pragma once
// A button that reads as a link: its title in the accent colour, underlined under the pointer or with the
// focus, and cut where it does not fit.

#include <QAbstractButton>

namespace fb {

class LinkButton : public QAbstractButton {
public:
    explicit LinkButton(const QString& title = {}, int points = 12, QWidget* parent = nullptr);

    /// Where a title too long for the button is cut (at its end unless set).
    void setElideMode(Qt::TextElideMode mode);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Qt::TextElideMode elide_ = Qt::ElideRight;
};

} // namespace fb
