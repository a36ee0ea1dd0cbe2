/*
 * Shows a list of changed files with a summary line, or a message in its place. `render` keeps the
 * view it is given, and `fill` builds the file rows from that copy, so a click on a row can fold
 * it through `toggle` without a new view. The pane also follows one scroll area, its own or the
 * one around it when embedded; `nearEnd` calls `wantsRows` when the end of the list comes close
 * and the view counts more files than were asked for.
 */
#include "ChangesPane.hpp"

#include "Containers.hpp"
#include "ElidedLabel.hpp"
#include "InkLabel.hpp"
#include "PatchBlock.hpp"
#include "Text.hpp"
#include "Theme.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace fb {

namespace {

ElidedLabel* line(double size, Ink ink, bool mono = false, QFont::Weight weight = QFont::Normal) {
    auto* label = new ElidedLabel(Theme::shared().font(size, weight, mono), ink);
    label->setKeepsWidth(true);
    return label;
}

/// One file: its row, which folds and unfolds it, and under it its patch or a sentence.
class FileEntry : public QWidget {
public:
    // Builds the widgets without content; `fill` calls `render` straight after to give them
    // theirs.
    explicit FileEntry(std::function<void()> toggle) : toggle_(std::move(toggle)) {
        auto* stack = new QVBoxLayout(this);
        stack->setContentsMargins(0, 0, 0, 0);
        stack->setSpacing(Space::xs);
        header_ = new QWidget;
        header_->setCursor(Qt::PointingHandCursor);
        auto* row = new QHBoxLayout(header_);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(Space::s);
        chevron_ = new QLabel(symbolText("chevron.right"));
        chevron_->setFont(Theme::shared().symbolFont(9, QFont::DemiBold));
        status_ = line(TextSize::small, Ink::secondary, true, QFont::Bold);
        // Elided on the left, so the end of a long path, with the file's name, stays in view.
        path_ = new ElidedLabel(Theme::shared().font(TextSize::label, QFont::Normal, true), Ink::primary,
                                Qt::ElideLeft);
        mode_ = line(TextSize::small, Ink::secondary, true);
        added_ = line(TextSize::small, Ink::added, true);
        removed_ = line(TextSize::small, Ink::removed, true);
        row->addWidget(chevron_);
        row->addWidget(status_);
        row->addWidget(path_, 1);
        row->addWidget(mode_);
        row->addSpacing(Space::xxs);
        row->addWidget(added_);
        row->addWidget(removed_);
        stack->addWidget(header_);
        sentence_ = new InkLabel({}, [] { return Theme::shared().secondaryText(); });
        sentence_->setWordWrap(true);
        stack->addWidget(sentence_);
        header_->installEventFilter(this);
    }

    // Runs on each fill, for a new entry as for one already on show, so it sets every part anew.
    // The patch block exists only while the entry is unfolded and has a patch.
    void render(const ChangeRow& view, bool folded) {
        chevron_->setText(symbolText(folded ? "chevron.right" : "chevron.down"));
        status_->set(qs(view.status), view.statusInk);
        path_->setText(qs(view.path));
        mode_->setText(qs(view.mode));
        mode_->setVisible(!view.mode.empty());
        added_->setText(qs(view.additions));
        removed_->setText(qs(view.deletions));
        const bool patchShown = !folded && view.body == ChangeRow::Body::patch;
        if (patchShown && !patch_) {
            patch_ = new PatchBlock(view.patch, changesPatchHeight);
            // Index 1 is right under the header and pushes the sentence below the patch, where the
            // cut-off note belongs.
            static_cast<QVBoxLayout*>(layout())->insertWidget(1, patch_);
        } else if (patchShown) {
            patch_->setPatch(view.patch);
        } else if (patch_) {
            // Deleting the block also takes it out of the layout; the pointer is cleared so that
            // the next unfolding makes a new one.
            delete patch_;
            patch_ = nullptr;
        }
        // A sentence in place of the patch, or the cut-off note under it.
        const auto& text = view.body == ChangeRow::Body::patch ? view.cutOff : view.sentence;
        sentence_->setFont(Theme::shared().font(view.body == ChangeRow::Body::patch ? 11 : 12));
        sentence_->setText(qs(text));
        sentence_->setVisible(!folded && !text.empty());
    }

    PatchBlock* patch() const { return patch_; }
    QLabel* sentence() const { return sentence_; }
    ElidedLabel* path() const { return path_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == header_ && event->type() == QEvent::MouseButtonRelease &&
            static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            // This reaches the pane's `fill`, which renders the rows again before the call
            // returns.
            toggle_();
            return true;
        }
        return QWidget::eventFilter(watched, event);
    }

private:
    std::function<void()> toggle_;
    QWidget* header_;
    QLabel* chevron_;
    ElidedLabel *status_, *path_, *mode_, *added_, *removed_;
    // Null while the entry is folded or has a sentence in place of a patch; otherwise a child of
    // this widget.
    PatchBlock* patch_ = nullptr;
    InkLabel* sentence_;
};

} // namespace

// An embedded pane gets no scroll area of its own and no top margin. It has no place among other
// widgets yet, so the area around it is looked for in `showEvent`.
ChangesPane::ChangesPane(bool embedded, QWidget* parent) : QWidget(parent), embedded_(embedded) {
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    message_ = new PaneMessage(embedded);
    stack->addWidget(message_);

    auto* content = new QWidget;
    entries_ = new QVBoxLayout(content);
    entries_->setContentsMargins(16, embedded ? 0 : 16, 16, 16);
    entries_->setSpacing(Space::m);
    auto* summary = new QHBoxLayout;
    summary->setSpacing(Space::s);
    count_ = line(TextSize::label, Ink::primary, false, QFont::DemiBold);
    added_ = line(TextSize::label, Ink::added);
    removed_ = line(TextSize::label, Ink::removed);
    modes_ = line(TextSize::label, Ink::secondary);
    leftOut_ = line(TextSize::label, Ink::secondary);
    origin_ = line(TextSize::label, Ink::secondary);
    summary->addWidget(count_);
    summary->addWidget(added_);
    summary->addWidget(removed_);
    summary->addWidget(leftOut_);
    summary->addWidget(modes_);
    summary->addStretch(1);
    summary->addWidget(origin_);
    entries_->addLayout(summary);
    entries_->addStretch(1);
    // The summary is item 0 of the layout and the stretch comes last; the file rows go between
    // them.
    rows_ = std::make_unique<KeyedRows>(*entries_, 1);
    list_ = maybeScroll(!embedded, content);
    stack->addWidget(list_);
    // The cast relies on `maybeScroll` returning a scroll area when its first argument is true, as
    // it is here.
    if (!embedded) follow(static_cast<QScrollArea*>(list_));
}

// The view is stored first because `fill` reads the stored copy. When a message is shown the
// method returns early, and the rows of the last list stay as they were in the hidden list.
void ChangesPane::render(const ChangesPaneView& view) {
    view_ = view;
    const bool files = view.shows == ChangesPaneView::Shows::files;
    message_->setVisible(!files);
    list_->setVisible(files);
    if (!files) {
        message_->render(view.symbol, view.title, view.description);
        return;
    }
    count_->setText(qs(view.summary.count));
    added_->setText(qs(view.summary.additions));
    removed_->setText(qs(view.summary.deletions));
    added_->setVisible(!view.summary.additions.empty());
    removed_->setVisible(!view.summary.deletions.empty());
    leftOut_->setText(qs(view.summary.leftOut));
    leftOut_->setVisible(!view.summary.leftOut.empty());
    modes_->setText(qs(view.summary.modes));
    modes_->setVisible(!view.summary.modes.empty());
    origin_->setText(qs(view.summary.origin));
    fill();
}

void ChangesPane::toggle(const std::string& path) {
    // `erase` returns how many keys it removed: a folded file gives 1 and is now open, an open one
    // gives 0 and is added as folded.
    if (!collapsed_.erase(path)) collapsed_.insert(path);
    fill();
}

// Folds are looked up by key and not kept in the rows, so a row built again under the same key
// comes back folded. The check covers a toggle that arrives while a message is shown.
void ChangesPane::fill() {
    if (view_.shows != ChangesPaneView::Shows::files) return;
    auto pass = rows_->pass();
    // The key is copied into the toggle, since the next `render` replaces `view_` while the entry
    // may live on.
    for (const auto& row : view_.rows)
        pass.row<FileEntry>(row.key,
                            [this, path = row.key] { return new FileEntry([this, path] { toggle(path); }); })
            .render(row, collapsed_.contains(row.key));
    // Short rows may leave the view unfilled, which moves no scroll bar: look again once laid out.
    if (followed_ && view_.rows.size() < view_.files)
        QTimer::singleShot(0, this, [this] { nearEnd(followed_); });
}

// Takes the nearest scroll area among the ancestors. Once one is followed the search is skipped,
// or each showing would connect its signals again; if none is found, the next showing tries anew.
void ChangesPane::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // In a fold, the inspector's own scroll view brings rows into view.
    if (embedded_ && !followed_)
        for (auto* above = parentWidget(); above; above = above->parentWidget())
            if (auto* scroll = qobject_cast<QScrollArea*>(above)) {
                follow(scroll);
                break;
            }
}

// The range is watched as well as the value, because rows added, folded or resized change what is
// left below without the user scrolling.
void ChangesPane::follow(QScrollArea* scroll) {
    followed_ = scroll;
    auto* bar = scroll->verticalScrollBar();
    connect(bar, &QScrollBar::valueChanged, this, [this, scroll] { nearEnd(scroll); });
    connect(bar, &QScrollBar::rangeChanged, this, [this, scroll] { nearEnd(scroll); });
}

// Does nothing while the list is hidden, be it by a message or by a closed parent, so rows out of
// sight ask for no more.
void ChangesPane::nearEnd(QScrollArea* scroll) {
    if (view_.shows != ChangesPaneView::Shows::files || wanted_ >= view_.files || !list_->isVisible()) return;
    auto* bar = scroll->verticalScrollBar();
    // Another batch once less than a screenful is left below.
    if (bar->maximum() - bar->value() > scroll->viewport()->height()) return;
    // Raised before the call, so a scroll signal set off by the new rows sees the new count. With
    // batches of 50 and 120 files, say, it goes from 50 to 100 to 150, and then the first check
    // stops it.
    wanted_ += batch;
    if (wantsRows) wantsRows();
}

} // namespace fb
