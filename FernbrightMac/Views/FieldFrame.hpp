#pragma once
// A text field's frame: a rounded rectangle, raised or on the page, whose border shows where the typing
// goes; and what the editors inside such frames share.

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QWidget>

#include <string>

namespace fb {

/// A rounded frame around one editor; the border takes the accent while the editor has the focus when
/// `showsFocus`.
class FieldFrame : public QWidget {
public:
    FieldFrame(QWidget* editor, double radius, bool raised, bool showsFocus, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* editor_;
    double radius_;
    bool raised_, showsFocus_;
};

/// Lets the frame behind the editor show through it.
void seeThrough(QWidget& editor);
/// Shows `text` unless the editor already holds it, so typing never moves the cursor.
void showText(QPlainTextEdit& edit, const std::string& text);
void showText(QLineEdit& edit, const std::string& text);

} // namespace fb
