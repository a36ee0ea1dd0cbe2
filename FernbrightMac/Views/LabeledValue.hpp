#pragma once
// The kit's field (`fb::Field` is the record coding's): a labelled value, the name in a 72-point column
// in the secondary colour, the value in the rest of the row, selectable; 12-point type.

#include <QWidget>

class QLabel;

namespace fb {

class LabeledValue : public QWidget {
public:
    LabeledValue(const QString& name, const QString& value, bool mono = false, QWidget* parent = nullptr);

    /// Changes the name and value shown; equal ones change nothing.
    void render(const QString& name, const QString& value);
    QLabel* nameLabel() const { return name_; }
    QLabel* valueLabel() const { return value_; }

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
    QLabel* value_;
};

} // namespace fb
