#include "Sidebar.hpp"

#include "ElidedLabel.hpp"
#include "FooterLine.hpp"
#include "Marks.hpp"
#include "MineRowWidget.hpp"
#include "QueueBar.hpp"
#include "RowFill.hpp"
#include "TaskRowWidget.hpp"
#include "Text.hpp"
#include "Theme.hpp"

#include "FernbrightMac/Core/MineRow.hpp"
#include "FernbrightMac/Core/TaskRow.hpp"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

namespace fb {

namespace {

/// A section's title and count, 6 apart, 11-point semibold in the section's tint.
class SectionHeader : public QWidget {
public:
    SectionHeader() {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(10, 14, 10, 4);
        row->setSpacing(6);
        auto font = Theme::shared().font(11, QFont::DemiBold);
        title_ = new ElidedLabel(font);
        count_ = new ElidedLabel(font);
        count_->setKeepsWidth(true);
        row->addWidget(title_);
        row->addWidget(count_);
        row->addStretch(1);
    }
    void present(const QString& title, std::int64_t count, Ink tint) {
        title_->set(title, tint);
        count_->set(QString::number(count), tint);
    }

private:
    ElidedLabel* title_;
    ElidedLabel* count_;
};

/// The "Show %@ more" button: plain, 12-point, secondary.
class MoreButton : public QPushButton {
public:
    MoreButton() {
        setFlat(true);
        setFont(Theme::shared().font(12));
        setForegroundRole(QPalette::PlaceholderText);
        setCursor(Qt::ArrowCursor);
        setStyleSheet("QPushButton { border: none; padding: 6px 10px; text-align: left; }");
    }
};

} // namespace

Sidebar::Sidebar(AppModel& model, Desktop& desktop, std::function<void()> openSettings,
                 std::function<Date()> now, QWidget* parent)
    : QWidget(parent), model_(model), desktop_(desktop), now_(std::move(now)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addSpacing(8);

    newTask_ = creationButton("plus", 12, "New Task", "Ctrl+N");
    newTask_->onClick = [this] { fb::newTask(model_); };
    newGroup_ = creationButton("hammer", 11, "New Mine Group", "Shift+Ctrl+N");
    newGroup_->onClick = [this] { model_.miningSetup.set(true); };
    for (auto* button : {newTask_, newGroup_}) {
        auto* inset = new QHBoxLayout;
        inset->setContentsMargins(10, 0, 10, 6);
        inset->addWidget(button);
        column->addLayout(inset);
    }

    queueBar_ = new QueueBar(model_, [this](const std::string& query) {
        state_.query = query;
        refresh();
    });
    column->addWidget(queueBar_);

    scroll_ = new QScrollArea;
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The list lies on the column's own colour, the scroll bar too.
    scroll_->setStyleSheet("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"
                           "QScrollBar:vertical { background: transparent; width: 8px; margin: 0; }"
                           "QScrollBar::handle:vertical { background: palette(dark); border-radius: 3px;"
                           " min-height: 24px; margin: 0 2px 0 0; }"
                           "QScrollBar::add-line, QScrollBar::sub-line { height: 0; }"
                           "QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }");
    auto* content = new QWidget;
    content->setAutoFillBackground(false);
    list_ = new QVBoxLayout(content);
    list_->setContentsMargins(10, 0, 10, 10);
    list_->setSpacing(2);
    list_->addStretch(1);
    scroll_->setWidget(content);
    column->addWidget(scroll_, 1);

    footer_ = new FooterLine(model_, std::move(openSettings));
    column->addWidget(footer_);

    setMinimumWidth(200);
    observing_ = model_.observe([this](int) {
        if (pending_) return;
        pending_ = true;
        QTimer::singleShot(0, this, [this] {
            if (pending_) refresh();
        });
    });
    retranslate();
    refresh();
}

RowFill* Sidebar::creationButton(std::string_view symbol, double size, const char* title, const char* keys) {
    auto& theme = Theme::shared();
    auto* button = new RowFill(true);
    button->setFixedHeight(32);
    auto* row = new QHBoxLayout(button);
    row->setContentsMargins(10, 0, 10, 0);
    row->setSpacing(8);
    auto* icon = new QLabel(symbolText(symbol));
    icon->setFont(theme.symbolFont(size, QFont::DemiBold));
    icon->setFixedWidth(14);
    icon->setAlignment(Qt::AlignCenter);
    auto* label = new QLabel;
    label->setTextFormat(Qt::PlainText);
    label->setFont(theme.font(13, QFont::Medium));
    label->setObjectName(title);
    auto* hint = new Keys(keys);
    row->addWidget(icon);
    row->addWidget(label);
    row->addStretch(1);
    row->addWidget(hint);
    return button;
}

template <class W>
W* Sidebar::keep(std::map<std::string, QWidget*>& next, const std::string& key,
                 const std::function<W*()>& make) {
    QWidget* widget;
    if (auto found = items_.find(key); found != items_.end()) {
        widget = found->second;
        items_.erase(found);
    } else {
        widget = make();
    }
    next[key] = widget;
    order_.push_back(key);
    return static_cast<W*>(widget);
}

void Sidebar::refresh() {
    pending_ = false;
    auto& localizer = Localizer::shared();
    const auto now = now_();
    auto view = sidebar(model_, state_, now);
    newTask_->setSelected(view.newTaskSelected);
    newGroup_->setEnabled(view.canNewGroup);
    queueBar_->setVisible(view.controls);
    if (view.controls) queueBar_->present(fb::queueBar(model_));
    footer_->present(fb::footer(model_));

    const auto before = order_;
    order_.clear();
    std::map<std::string, QWidget*> next;
    if (!view.groups.empty()) {
        keep<SectionHeader>(next, "mine/header", [] { return new SectionHeader; })
            ->present(qs(localizer.tr(Loc("Mine groups"))), std::int64_t(view.groups.size()),
                      view.groupsNeedYou ? Ink::warn : Ink::secondary);
        for (const auto& group : view.groups)
            keep<MineRowWidget>(next, "mine/" + group.id.string(), [this] {
                return new MineRowWidget(model_, desktop_, now_);
            })->present(group, mineRow(model_, group, localizer));
    }
    for (const auto& section : view.sections) {
        keep<SectionHeader>(next, section.key + "/header", [] {
            return new SectionHeader;
        })->present(qs(section.title.resolve(localizer)), section.count, section.tint);
        for (const auto& task : section.tasks)
            keep<TaskRowWidget>(next, section.key + "/" + task.id.string(), [this] {
                return new TaskRowWidget(model_, desktop_, now_);
            })->present(task, taskRow(model_, task, localizer));
        if (section.more) {
            auto* more = keep<MoreButton>(next, section.key + "/more", [this] {
                auto* button = new MoreButton;
                connect(button, &QPushButton::clicked, this, [this] {
                    showMore(state_);
                    refresh();
                });
                return button;
            });
            more->setText(menuText(qs(localizer.tr(Loc("Show %@ more", *section.more)))));
        }
    }
    if (view.empty) {
        keep<QLabel>(next, "empty", [] {
            auto* label = plainLabel({}, 12);
            label->setForegroundRole(QPalette::PlaceholderText);
            label->setWordWrap(true);
            label->setContentsMargins(10, 12, 10, 12);
            return label;
        })->setText(qs(localizer.tr(Loc("Tasks you start appear here."))));
    }
    for (auto& [key, widget] : items_)
        delete widget;
    items_ = std::move(next);
    view_ = std::move(view);

    if (order_ == before) return;
    // Only the order changed: the widgets move, none is made again.
    while (auto* entry = list_->takeAt(0))
        delete entry;
    for (const auto& key : order_)
        list_->addWidget(items_[key]);
    list_->addStretch(1);
}

std::vector<std::pair<std::string, QWidget*>> Sidebar::items() const {
    std::vector<std::pair<std::string, QWidget*>> out;
    for (const auto& key : order_)
        out.emplace_back(key, items_.at(key));
    return out;
}

QWidget* Sidebar::item(const std::string& key) const {
    auto found = items_.find(key);
    return found == items_.end() ? nullptr : found->second;
}

void Sidebar::retranslate() {
    newTask_->findChild<QLabel*>("New Task")->setText(qs(fb::tr("New Task")));
    newGroup_->findChild<QLabel*>("New Mine Group")->setText(qs(fb::tr("New Mine Group")));
    newGroup_->setToolTip(qs(fb::tr("A lead, a foreman and miners work one task between them")));
}

void Sidebar::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) {
        retranslate();
        refresh();
    }
    QWidget::changeEvent(event);
}

void Sidebar::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), Theme::shared().color(Palette::side));
}

} // namespace fb
