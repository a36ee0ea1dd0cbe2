#pragma once
// The composer's notices under its form, in their order, each with its one button.

#include "KeyedRows.hpp"

#include "FernbrightMac/Core/ComposerNotices.hpp"

#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QVBoxLayout;

namespace fb {

class InkLabel;
class LinkButton;

/// One notice: a symbol in its tint, the message, and its button when it has one.
class NoticeRow : public QWidget {
public:
    explicit NoticeRow(std::function<void(const ComposerAction&)> choose, QWidget* parent = nullptr);
    void render(const ComposerNotice& notice);

    LinkButton* button() const { return button_; }
    QLabel* message() const { return message_; }

private:
    std::function<void(const ComposerAction&)> choose_;
    InkLabel* symbol_;
    QLabel* message_;
    LinkButton* button_;
    std::optional<ComposerNotice> shown_;
};

/// The notices in their order, rows kept by the notice's id.
class NoticeList : public QWidget {
public:
    explicit NoticeList(std::function<void(const ComposerAction&)> choose, QWidget* parent = nullptr);
    void render(const std::vector<ComposerNotice>& notices);
    const KeyedRows& rows() const { return rows_; }

private:
    std::function<void(const ComposerAction&)> choose_;
    QVBoxLayout* stack_;
    KeyedRows rows_;
};

} // namespace fb
