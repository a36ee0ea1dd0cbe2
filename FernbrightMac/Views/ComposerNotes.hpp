#pragma once
// What the composer tells under its form: the notices, each with its one button, and in Expert mode the
// card of what starting does.

#include "Containers.hpp"
#include "KeyedRows.hpp"

#include "FernbrightMac/Core/ComposerNotices.hpp"

#include <QAbstractButton>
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
    void present(const ComposerNotice& notice);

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
    void present(const std::vector<ComposerNotice>& notices);
    const KeyedRows& rows() const { return rows_; }

private:
    std::function<void(const ComposerAction&)> choose_;
    QVBoxLayout* stack_;
    KeyedRows rows_;
};

/// "What starting does" and its rows.
class PlanCard : public Card {
public:
    explicit PlanCard(QWidget* parent = nullptr);
    void present(const std::vector<PlanRow>& rows);

private:
    InkLabel* title_ = nullptr;
    QVBoxLayout* list_;
    KeyedRows rows_;
};

} // namespace fb
