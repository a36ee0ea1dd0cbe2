#pragma once
// The foot of the task list: a coloured dot, what the engine is doing, the pause button and the
// settings button.

#include "FernbrightMac/Core/FooterView.hpp"

#include <QWidget>

#include <functional>

namespace fb {

class StyledText;
class SymbolButton;

class StatusDot : public QWidget {
public:
    explicit StatusDot(int size = 8, QWidget* parent = nullptr);
    void setInk(Ink ink);
    Ink ink() const { return ink_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Ink ink_ = Ink::rest;
};

class FooterLine : public QWidget {
public:
    explicit FooterLine(QWidget* parent = nullptr);

    /// Set by the list: the pause button's and the settings button's clicks.
    std::function<void()> onPause;
    std::function<void()> onSettings;

    void render(const FooterView& view);
    QString line() const;
    StyledText* lineText() const { return line_; }
    SymbolButton* pauseButton() const { return pause_; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void retranslate();

    std::optional<FooterView> view_;
    StatusDot* dot_;
    StyledText* line_;
    SymbolButton* pause_;
    SymbolButton* settings_;
};

} // namespace fb
