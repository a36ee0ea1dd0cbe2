#pragma once
// What the Mine group page and the Mine setup sheet draw alike: the box their team's rows stack in, and
// their secondary labels (headings and notes).

#include <QLabel>
#include <QWidget>

class QVBoxLayout;

namespace fb {

/// A rounded box on the raised colour with a hairline border, its rows stacked edge to edge.
class TeamBox : public QWidget {
public:
    explicit TeamBox(QWidget* parent = nullptr);

    QVBoxLayout* rows() const { return rows_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QVBoxLayout* rows_;
};

/// A plain-text label in the secondary colour, empty until it is given its text.
QLabel* secondaryLabel(double size, QFont::Weight weight = QFont::Normal);

} // namespace fb
