#pragma once
// A labelled fact of a card: a name in a 72-point column in the secondary colour, then the value,
// selectable, in an ink of its own; 12-point type.

#include "FernbrightMac/Core/ViewText.hpp"

#include <QWidget>

namespace fb {

class StyledText;

class FactRow : public QWidget {
public:
    FactRow(const QString& name, const QString& value, Ink ink = Ink::primary, bool mono = false,
            QWidget* parent = nullptr);

    StyledText* value() const { return value_; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    StyledText* name_;
    StyledText* value_;
};

} // namespace fb
