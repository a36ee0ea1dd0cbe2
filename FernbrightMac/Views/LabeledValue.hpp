#pragma once
// The kit's field (`fb::Field` is the record coding's): a labelled value, the name in a 72-point column
// in the secondary colour, the value in the rest of the row, selectable; 12-point type. A value without
// break places (an ID, a path) wraps anywhere, so the row is never wider than the room it gets.

#include <QWidget>

class QLabel;

namespace fb {

class StyledText;

class LabeledValue : public QWidget {
public:
    LabeledValue(const QString& name, const QString& value, bool mono = false, QWidget* parent = nullptr);

    /// Changes the name and value shown; equal ones change nothing.
    void render(const QString& name, const QString& value);
    /// Shows the value in monospaced type or not.
    void setMono(bool mono);
    QLabel* nameLabel() const { return name_; }
    StyledText* valueLabel() const { return value_; }

    bool hasHeightForWidth() const override { return true; }
    /// The taller of the two columns.
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    // Laid out by hand: a box layout measures a wrapping label at its size hint's width.
    void resizeEvent(QResizeEvent* event) override;

private:
    QLabel* name_;
    StyledText* value_;
    bool mono_;
};

} // namespace fb
