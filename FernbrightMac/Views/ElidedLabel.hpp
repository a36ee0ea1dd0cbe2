#pragma once
// One line of plain text in an ink role, in a shorter form or cut with an ellipsis where it does not fit;
// its colour is looked up at every paint so that it follows the appearance.

#include "FernbrightMac/Core/ViewText.hpp"

#include <QWidget>

namespace fb {

class ElidedLabel : public QWidget {
public:
    explicit ElidedLabel(QFont font, Ink ink = Ink::primary, Qt::TextElideMode mode = Qt::ElideRight,
                         QWidget* parent = nullptr);

    /// Changes nothing, and draws nothing again, when the text and ink are the ones shown.
    void set(const QString& text, Ink ink);
    void setText(const QString& text) { set(text, ink_); }
    /// A label that keeps its full width: it never gives way to its neighbours.
    void setKeepsWidth(bool keeps);
    /// Shorter forms of the text, longest first: where the text does not fit, the first form that does
    /// shows. The label is never narrower than the last form, so it shows whole.
    void setShorter(const QStringList& shorter);
    QString text() const { return text_; }
    /// The form shown at the label's width now, cut where even the last does not fit.
    QString shown() const;
    Ink ink() const { return ink_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    QStringList shorter_;
    Ink ink_;
    Qt::TextElideMode mode_;
    bool keeps_ = false;
};

} // namespace fb
