#pragma once
// An inspector pane's empty state, or the sentence a pane shows in a fold without content.

#include <QWidget>

#include <string>

class QLabel;

namespace fb {

class InkLabel;

/// A pane's empty state: a symbol, a title and a description centred in the height offered; or, in a
/// fold, the description alone in 12-point secondary text, padded 16 at the sides and below.
class PaneMessage : public QWidget {
public:
    explicit PaneMessage(bool sentence, QWidget* parent = nullptr);
    void render(const std::string& symbol, const std::string& title, const std::string& description);
    QString title() const;
    QString description() const;

private:
    QLabel* symbol_ = nullptr;
    QLabel* title_ = nullptr;
    InkLabel* description_;
};

} // namespace fb
