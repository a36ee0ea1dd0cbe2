#pragma once
// The task detail screen, the middle column for the selected task: the back link of a Mine seat's task,
// the header, the stage track, the state card and the Now box in a top block that scrolls by itself only
// when the timeline would get less than 110 points, then the Expert filter bar, the timeline and the
// composer. It holds the task's id and its view state, draws its parts from the model whenever what they
// show changes (the timeline only when the timeline's part of the model did), and carries out what they
// are asked to do.

#include "FernbrightMac/Core/Desktop.hpp"
#include "FernbrightMac/Core/StateCards.hpp"
#include "FernbrightMac/Core/TaskDetailView.hpp"

#include <QWidget>

#include <functional>

class QScrollArea;
class QVBoxLayout;

namespace fb {

class StyledText;

class FernTrack;
class Hairline;
class NowBoxWidget;
class StateCardSlot;
class TaskComposerWidget;
class TaskHeaderWidget;
class TimelineFilterBar;
class TimelinePane;

class TaskDetail : public QWidget {
public:
    TaskDetail(AppModel& model, Desktop& desktop, UUID task, std::function<Date()> now = Date::now,
               QWidget* parent = nullptr);
    ~TaskDetail() override;

    /// Draws every section again from the model, the timeline included.
    void render();

    const UUID& task() const { return task_; }
    const TaskDetailState& state() const { return state_; }
    QWidget* backLink() const;
    TaskHeaderWidget* header() const { return header_; }
    FernTrack* track() const { return track_; }
    StateCardSlot* card() const { return card_; }
    NowBoxWidget* nowBox() const { return now_; }
    TimelineFilterBar* filterBar() const { return bar_; }
    TimelinePane* timeline() const { return timeline_; }
    /// While cut off: says why no activity shows, or that it shows as last known.
    StyledText* cutOffNote() const { return note_; }
    TaskComposerWidget* composer() const { return composer_; }
    QScrollArea* topBlock() const { return top_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    class BackLink;
    /// Draws every section; the timeline only when `timeline`.
    void render(bool timeline);
    /// The shown task as the model holds it now; none once it is gone.
    const TaskRecord* record() const;
    void renderComposer();
    void sendMessage();
    void fitTop();
    /// The height of the card's buttons, from the top of the first to the foot of the last, and a margin;
    /// 0 without a card.
    int cardButtons() const;
    void revealCard();

    AppModel& model_;
    Desktop& desktop_;
    UUID task_;
    std::function<Date()> clock_;
    /// The home folder, which the approval card shows as "~".
    std::string home_;
    TaskDetailState state_;
    Subscription following_;
    /// A fit of the top block is queued.
    bool fitting_ = false;
    /// The kind of card drawn last; a new one is scrolled into view in a top block too low for it, until
    /// the user scrolls.
    StateCardKind cardKind_ = StateCardKind::none;
    bool revealCard_ = false;
    QWidget* heading_;
    QScrollArea* top_;
    QWidget* topContent_;
    QVBoxLayout* topStack_;
    BackLink* back_;
    TaskHeaderWidget* header_;
    FernTrack* track_;
    StateCardSlot* card_;
    NowBoxWidget* now_;
    Hairline* line_;
    TimelineFilterBar* bar_;
    TimelinePane* timeline_;
    StyledText* note_;
    TaskComposerWidget* composer_;
};

} // namespace fb
