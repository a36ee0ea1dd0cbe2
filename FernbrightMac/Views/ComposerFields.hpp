#pragma once
// The composer's text fields: the prompt, which grows from 5 to 16 lines, the one-line title and model
// fields, each on a raised rounded rectangle whose border shows where the typing goes.

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QWidget>

#include <functional>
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

/// The prompt: plain text only, as tall as its text between `fewest` and `most` lines, padded 16 points
/// sideways and `vertical` points above and below.
class PromptEdit : public QPlainTextEdit {
public:
    explicit PromptEdit(int fewest = 5, int most = 16, int vertical = 14, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void insertFromMimeData(const QMimeData* source) override;

private:
    double linesHeight() const;

    int fewest_, most_, vertical_;
};

/// Lets the frame behind the editor show through it.
void seeThrough(QWidget& editor);
/// Shows `text` unless the editor already holds it, so typing never moves the cursor.
void showText(QPlainTextEdit& edit, const std::string& text);
void showText(QLineEdit& edit, const std::string& text);

} // namespace fb
