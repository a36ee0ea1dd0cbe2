/*
 * Draws one timeline item by handing it to a body widget chosen from the kind of its view. A
 * render compares the item's mark with the one shown, builds the view, replaces the body only if
 * its kind differs, then fills and places it. Bodies answer heights from the texts last rendered,
 * so a render has to come before measuring or placing. Short texts such as stamps and facts are
 * painted straight onto the body, while wrapping ones are child widgets. Clicks go out through the
 * row's actions, carrying the item's seq.
 */
#include "ItemRow.hpp"

#include "CodeBlock.hpp"
#include "Inks.hpp"
#include "Panel.hpp"
#include "PatchBlock.hpp"
#include "Spinner.hpp"
#include "StyledText.hpp"
#include "Text.hpp"
#include "Theme.hpp"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>

namespace fb {

namespace {

using namespace timelineRow;

QFont typeface(double size, QFont::Weight weight = QFont::Normal, bool mono = false) {
    return Theme::shared().font(size, weight, mono);
}

int ceilOf(double value) {
    return int(std::ceil(value));
}

/// A symbol in an ink, or a spinner, centred in the icon column on a line `lineHeight` high.
class MarkView : public QWidget {
public:
    // The mark lets the mouse through, so a press on the icon reaches the body beneath and counts
    // as a press on the row.
    explicit MarkView(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }

    void set(const StatusMark& mark, double size, QFont::Weight weight) {
        if (mark_ && mark == *mark_ && size == size_) return;
        mark_ = mark;
        size_ = size;
        weight_ = weight;
        // The spinner is made the first time a mark asks for one and is then kept, only shown or
        // hidden. It gets its position in `place`, so a `set` that creates it needs a `place`
        // after it.
        if (mark.spinner() && !spinner_) {
            spinner_ = new Spinner(10, this);
            spinner_->show();
        }
        if (spinner_) spinner_->setVisible(mark.spinner());
        update();
    }
    void place(int x, int top, int lineHeight) {
        setGeometry(x, top, iconBox, lineHeight);
        // Half the spare room goes on each side: a spinner 10 wide in the 16-wide column starts at
        // 3.
        if (spinner_)
            spinner_->move((iconBox - spinner_->width()) / 2, (lineHeight - spinner_->height()) / 2);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        // Nothing is painted before the first `set`, nor under a spinner, which is a child widget
        // and draws itself.
        if (!mark_ || mark_->spinner()) return;
        QPainter painter(this);
        painter.setFont(Theme::shared().symbolFont(size_, weight_));
        painter.setPen(inkColor(mark_->ink));
        painter.drawText(rect(), Qt::AlignCenter, symbolText(mark_->symbol));
    }

private:
    std::optional<StatusMark> mark_;
    double size_ = 0;
    QFont::Weight weight_ = QFont::Normal;
    Spinner* spinner_ = nullptr;
};

/// The layout body of one kind of item.
class Body : public QWidget {
public:
    using QWidget::QWidget;
    // `render` takes the content, `heightFor` measures it and `place` sets the children's
    // geometry. The last two must add up the same gaps, or the children overrun the height the row
    // was given.
    virtual void render(const ItemView& view) = 0;
    virtual int heightFor(int width) const = 0;
    virtual void place(int width) = 0;

protected:
    // Placing again on a resize is what rewraps the texts when only the width has changed.
    void resizeEvent(QResizeEvent*) override { place(width()); }
};

/// The user's message on a raised card that reaches into the timeline's padding.
class UserBody : public Body {
public:
    explicit UserBody(std::function<void()> toggle) {
        text_ = new StyledText(this);
        text_->setLineSpacing(3);
        more_ = new StyledText(this);
        more_->setSelectable(false);
        more_->setCursor(Qt::PointingHandCursor);
        more_->onClick = std::move(toggle);
    }
    void render(const ItemView& view) override {
        const auto& card = std::get<UserCardView>(view);
        label_ = qs(card.label);
        stamp_ = qs(card.stamp);
        text_->setPlain(qs(card.text), typeface(TextSize::body), Ink::primary);
        text_->setMaxLines(card.lines);
        // This visibility also steers the layout: `heightFor` and `place` make room for the link
        // only while it is not hidden.
        more_->setVisible(card.more.has_value());
        if (card.more) more_->setPlain(qs(*card.more), typeface(TextSize::label), Ink::accent);
        // The label and stamp are painted rather than held by children, so the card itself has to
        // be repainted.
        update();
    }
    int heightFor(int width) const override {
        // Padding, header, gap, text, padding: a header of 14 and a text of 40 give 12 + 14 + 4 +
        // 40 + 12 = 82. A link 15 high adds 4 + 15, making 101.
        int height = 12 + header() + 4 + text_->heightForWidth(textWidth(width)) + 12;
        // `isHidden` tells only whether the link itself was hidden. `isVisible` would also be
        // false while a parent is not on screen yet, and a height asked for then would leave the
        // link out.
        if (!more_->isHidden()) height += 4 + more_->heightForWidth(textWidth(width));
        return height;
    }
    void place(int width) override {
        int y = 12 + header() + 4;
        const int h = text_->heightForWidth(textWidth(width));
        text_->setGeometry(side, y, textWidth(width), h);
        y += h + 4;
        if (!more_->isHidden())
            more_->setGeometry(side, y, more_->naturalWidth() + 1, more_->heightForWidth(textWidth(width)));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const auto& theme = Theme::shared();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillPath(roundedInside(rect(), 12), theme.color(Palette::raise));
        const double baseline = 12 + QFontMetricsF(typeface(TextSize::small, QFont::DemiBold)).ascent();
        painter.setFont(typeface(TextSize::small, QFont::DemiBold));
        painter.setPen(inkColor(Ink::secondary));
        // The stamp is measured first because the label gets what it leaves. At width 400 the text
        // width is 368, so a stamp of 60 leaves 368 - 60 - 8 = 300 before the label is cut.
        const auto stampWidth =
            QFontMetricsF(typeface(TextSize::small, QFont::Normal, true)).horizontalAdvance(stamp_);
        painter.drawText(QPointF(side, baseline),
                         QFontMetricsF(painter.font())
                             .elidedText(label_, Qt::ElideRight, textWidth(width()) - stampWidth - gap));
        painter.setFont(typeface(TextSize::small, QFont::Normal, true));
        painter.setPen(inkColor(Ink::tertiary));
        painter.drawText(QPointF(width() - side - stampWidth, baseline), stamp_);
    }

private:
    // Measured in the same font the label is painted in, so the text below starts clear of it.
    static int header() { return ceilOf(QFontMetricsF(typeface(TextSize::small, QFont::DemiBold)).height()); }
    // At least 1, so a row not yet given a real width still asks its texts for a height at a
    // positive width.
    static int textWidth(int width) { return std::max(width - 2 * side, 1); }

    StyledText* text_;
    StyledText* more_;
    QString label_, stamp_;
};

/// The agent's reply in styled runs, with "Show all" under a very long one, or reasoning in dimmed
/// italics.
class ProseBody : public Body {
public:
    ProseBody(const RowActions& actions, std::int64_t seq) {
        text_ = new StyledText(this);
        text_->onLink = actions.openLink;
        // One body serves replies and reasoning, so the flag is read at the time of the click: a
        // click on reasoning folds or unfolds it, while one on a reply's text does nothing here.
        text_->onClick = [toggle = actions.toggle, seq, this] {
            if (reasoning_) toggle(seq);
        };
        more_ = new StyledText(this);
        more_->setSelectable(false);
        more_->setCursor(Qt::PointingHandCursor);
        more_->onClick = [toggle = actions.toggle, seq] { toggle(seq); };
        // Hidden from the start, so it takes no height until a reply brings a "more" text.
        more_->hide();
    }
    void render(const ItemView& view) override {
        if (auto* agent = std::get_if<AgentMessageView>(&view)) {
            reasoning_ = false;
            // A reply can be selected and copied; reasoning gives that up below because its whole
            // text acts as the toggle.
            text_->setSelectable(true);
            text_->setLineSpacing(3);
            text_->setRuns(agent->runs, TextSize::body, Ink::primary);
            text_->setMaxLines(agent->lines);
            more_->setVisible(agent->more.has_value());
            if (agent->more) more_->setPlain(qs(*agent->more), typeface(TextSize::label), Ink::accent);
            return;
        }
        const auto& reasoning = std::get<ReasoningView>(view);
        reasoning_ = true;
        text_->setSelectable(false);
        auto italic = typeface(TextSize::label);
        italic.setItalic(true);
        text_->setPlain(qs(reasoning.text), italic, Ink::secondary);
        text_->setMaxLines(reasoning.lines);
        // The same body may have shown a reply with its link before, and reasoning toggles by its
        // own text.
        more_->hide();
    }
    int heightFor(int width) const override {
        // There is no padding above or below: a text of 40 with a link of 15 is 40 + 4 + 15 = 59
        // high.
        int height = text_->heightForWidth(textWidth(width));
        if (!more_->isHidden()) height += 4 + more_->heightForWidth(textWidth(width));
        return height;
    }
    void place(int width) override {
        const int h = text_->heightForWidth(textWidth(width));
        text_->setGeometry(side, 0, textWidth(width), h);
        if (!more_->isHidden())
            more_->setGeometry(side, h + 4, more_->naturalWidth() + 1,
                               more_->heightForWidth(textWidth(width)));
    }

private:
    static int textWidth(int width) { return std::max(width - 2 * side, 1); }

    StyledText* text_;
    StyledText* more_;
    bool reasoning_ = false;
};

/// A clickable row (command, file change, check run): the status icon, its texts and facts on the first
/// line, and under it the output, patch or log while it is open. A one-line text is painted here and cut
/// where it does not fit; an open command line wraps in a text of its own.
class ClickBody : public Body {
public:
    explicit ClickBody(std::function<void()> toggle) : toggle_(std::move(toggle)) {
        mark_ = new MarkView(this);
        wrapped_ = new StyledText(this);
        wrapped_->setSelectable(false);
        // The open command line lets the mouse through, so that clicking on it closes the row
        // again.
        wrapped_->setAttribute(Qt::WA_TransparentForMouseEvents);
        setCursor(Qt::PointingHandCursor);
    }
    void render(const ItemView& view) override {
        std::optional<DetailBox> box;
        // Cleared for every render because not each kind fills both lists: a command has no lead
        // and a file change no facts, and leftovers would be drawn and measured.
        lead_.clear();
        facts_.clear();
        if (auto* command = std::get_if<CommandRowView>(&view)) {
            mark_->set(command->icon, 10, QFont::Bold);
            // Only a command can wrap, and only when its `lines` tests false; the other two kinds
            // stay on one line.
            main_ = {qs(command->command), Ink::primary, Qt::ElideRight, !command->lines};
            facts_ = command->facts;
            box = command->box;
        } else if (auto* change = std::get_if<FileChangeRowView>(&view)) {
            mark_->set(change->icon, 10, QFont::Bold);
            lead_.push_back({qs(change->verb), typeface(TextSize::label), Ink::secondary});
            // Cutting in the middle keeps both the start of the paths and the file name at their
            // end.
            main_ = {qs(change->paths), Ink::primary, Qt::ElideMiddle, false};
            box = change->box;
        } else {
            const auto& check = std::get<CheckRowView>(view);
            mark_->set(check.icon, 10, QFont::Bold);
            lead_.push_back({qs(check.title), typeface(TextSize::label, QFont::Medium), check.titleInk});
            main_ = {qs(check.command), Ink::secondary, Qt::ElideRight, false};
            facts_ = check.facts;
            box = check.box;
        }
        wrapped_->setVisible(main_.wraps);
        if (main_.wraps) wrapped_->setPlain(main_.text, mono(), main_.ink);
        // The box is rebuilt only when its content or limits differ. Otherwise the same widget
        // stays, along with whatever state it holds, while the texts above it change.
        if (box != box_) {
            delete boxView_;
            boxView_ = nullptr;
            box_ = box;
            if (box) {
                if (box->kind == DetailBox::Kind::patch)
                    boxView_ = new PatchBlock(box->text, box->maxHeight, this);
                else
                    boxView_ = new CodeBlock(qs(box->text), box->maxHeight, this);
                // A child takes its parent's cursor unless it has one, and the pointing hand would
                // promise a click that the box does not answer.
                boxView_->setCursor(Qt::ArrowCursor);
                // A child added to a parent that is already on screen stays hidden until it is
                // shown explicitly.
                boxView_->show();
            }
        }
        update();
    }
    int heightFor(int width) const override {
        // With a line of 15 and a box of 100 the row is 15 + 6 + 100 = 121 high.
        int height = lineHeight(width);
        if (boxView_) height += 6 + boxHeight(width);
        return height;
    }
    void place(int width) override {
        const int line = lineHeight(width);
        // The icon is centred on the first line only, so it stays at the top when an open command
        // wraps over several.
        mark_->place(side, 0, firstLine());
        if (main_.wraps) {
            const auto [x, w] = mainSpan(width);
            wrapped_->setGeometry(x, 0, w, line);
        }
        if (boxView_) boxView_->setGeometry(side + indent, line + 6, boxWidth(width), boxHeight(width));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // Lead, main text and facts differ in font and size but share the baseline of the label
        // font, so they read as one line.
        const double baseline = QFontMetricsF(typeface(TextSize::label)).ascent();
        double x = side + iconBox + gap;
        // A narrow row cuts the lead ("Checks failed") short of the facts rather than draw over them.
        const double leadEnd = width() - side - factsWidth() - gap;
        for (const auto& part : lead_) {
            const QFontMetricsF metrics(part.font);
            const auto text = metrics.elidedText(part.text, Qt::ElideRight, std::max(leadEnd - x, 0.0));
            painter.setFont(part.font);
            painter.setPen(inkColor(part.ink));
            painter.drawText(QPointF(x, baseline), text);
            x += metrics.horizontalAdvance(text) + gap;
        }
        if (!main_.wraps) {
            const auto [mx, mw] = mainSpan(width());
            painter.setFont(mono());
            painter.setPen(inkColor(main_.ink));
            auto text = main_.text;
            // A command of several lines is joined by spaces here. This comes before the cut, so
            // that the text measured is the text drawn.
            text.replace(u'\n', u' ');
            painter.drawText(QPointF(mx, baseline), QFontMetricsF(mono()).elidedText(text, main_.elide, mw));
        }
        const auto factFont = typeface(TextSize::small, QFont::Normal, true);
        QFontMetricsF factMetrics(factFont);
        painter.setFont(factFont);
        double right = width() - side;
        // Drawn from the last fact back, so the group ends at the right padding. At width 400,
        // facts 30 and 20 wide start at 326 and 364, with the gap of 8 between them.
        for (auto fact = facts_.rbegin(); fact != facts_.rend(); ++fact) {
            const auto text = qs(fact->text);
            right -= factMetrics.horizontalAdvance(text);
            painter.setPen(inkColor(fact->ink));
            painter.drawText(QPointF(right, baseline), text);
            right -= gap;
        }
    }
    void mousePressEvent(QMouseEvent* event) override {
        // The position counts as well as the button: a press under the line, in the gap or on the
        // box, must not close the row while its output is being read.
        pressed_ = event->button() == Qt::LeftButton && event->position().y() < lineHeight(width());
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        // Qt sends the release to the widget that took the press even when the pointer has left
        // it, so the height is checked again. Dragging off the line cancels the click.
        if (pressed_ && event->position().y() >= 0 && event->position().y() < lineHeight(width()) && toggle_)
            toggle_();
        pressed_ = false;
    }

private:
    struct Part {
        QString text;
        QFont font;
        Ink ink;
    };
    struct Main {
        QString text;
        Ink ink = Ink::primary;
        Qt::TextElideMode elide = Qt::ElideRight;
        bool wraps = false;
    };
    static QFont mono() { return typeface(TextSize::label, QFont::Normal, true); }
    static int firstLine() { return ceilOf(QFontMetricsF(typeface(TextSize::label)).height()); }
    // Each fact counts with a gap before it, which also keeps the main text off the first one:
    // facts of 30 and 20 take 66.
    double factsWidth() const {
        QFontMetricsF metrics(typeface(TextSize::small, QFont::Normal, true));
        double total = 0;
        for (const auto& fact : facts_)
            total += gap + metrics.horizontalAdvance(qs(fact.text));
        return total;
    }
    // The start and width left between lead and facts. At width 400, with one lead of 50 and one
    // fact of 60, it starts at 40 + 50 + 8 = 98 and ends at 400 - 16 - 68 = 316, giving 98 and
    // 218.
    std::pair<int, int> mainSpan(int width) const {
        double x = side + iconBox + gap;
        for (const auto& part : lead_)
            x += QFontMetricsF(part.font).horizontalAdvance(part.text) + gap;
        const double end = width - side - factsWidth();
        return {int(x), std::max(int(end - x), 1)};
    }
    int lineHeight(int width) const {
        if (!main_.wraps) return firstLine();
        // Wrapping is measured at the same span that `place` uses; the first line is the least
        // height, so the icon always has its room.
        return std::max(firstLine(), wrapped_->heightForWidth(mainSpan(width).second));
    }
    // Inset by the indent on the left and by the padding on both sides: 400 leaves 344.
    static int boxWidth(int width) { return std::max(width - side - indent - side, 1); }
    // Needs a box view, so callers test for one first. A view whose height follows its width is
    // asked at the box's width, any other gives its size hint.
    int boxHeight(int width) const {
        if (boxView_->hasHeightForWidth()) return boxView_->heightForWidth(boxWidth(width));
        return boxView_->sizeHint().height();
    }

    std::function<void()> toggle_;
    MarkView* mark_;
    StyledText* wrapped_;
    Main main_;
    std::vector<Part> lead_;
    std::vector<ItemFact> facts_;
    std::optional<DetailBox> box_;
    QWidget* boxView_ = nullptr;
    bool pressed_ = false;
};

/// A plan's steps in a bordered box that reaches into the timeline's padding.
class PlanBody : public Body {
public:
    void render(const ItemView& view) override {
        const auto& plan = std::get<PlanView>(view);
        // The steps are built anew at each render. `steps_` and `marks_` are filled together, so
        // the same index means the same step in both.
        for (auto* step : steps_)
            delete step;
        steps_.clear();
        marks_.clear();
        for (const auto& step : plan.steps) {
            auto* text = new StyledText(this);
            text->setSelectable(false);
            text->setPlain(qs(step.text), typeface(TextSize::label), step.textInk);
            text->setStruck(step.struck);
            // The plan may already be on screen, where new children do not appear by themselves.
            text->show();
            steps_.push_back(text);
            marks_.push_back({step.symbol, step.symbolInk});
        }
        update();
    }
    int heightFor(int width) const override {
        // Padding above and below, and 5 between steps but not before the first: steps of 15 and
        // 30 give 24 + 15 + 5 + 30 = 74.
        int height = 12 + 12;
        for (std::size_t i = 0; i < steps_.size(); ++i)
            height += (i ? 5 : 0) + steps_[i]->heightForWidth(textWidth(width));
        return height;
    }
    void place(int width) override {
        int y = 12;
        // The tops are kept for painting, since the symbols are drawn here and not by the steps.
        // Steps of 15 and 30 get tops 12 and 32.
        tops_.clear();
        for (auto* step : steps_) {
            const int h = step->heightForWidth(textWidth(width));
            step->setGeometry(side + iconBox + gap, y, textWidth(width), h);
            tops_.push_back(y);
            y += h + 5;
        }
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        paintPanel(painter, rect(), 12, QColor(), Theme::shared().color(Palette::line));
        painter.setFont(Theme::shared().symbolFont(TextSize::small));
        const int line = ceilOf(QFontMetricsF(typeface(TextSize::label)).height());
        // The tops date from the last `place` and the marks from the last `render`, so the loop
        // stops at the shorter list.
        for (std::size_t i = 0; i < marks_.size() && i < tops_.size(); ++i) {
            painter.setPen(inkColor(marks_[i].ink));
            // Centred on one line's height from the step's top, which keeps the symbol beside the
            // first line of a step that wraps.
            painter.drawText(QRect(side, tops_[i], iconBox, line), Qt::AlignCenter,
                             symbolText(marks_[i].symbol));
        }
    }

private:
    static int textWidth(int width) { return std::max(width - 2 * side - iconBox - gap, 1); }

    std::vector<StyledText*> steps_;
    std::vector<StatusMark> marks_;
    std::vector<int> tops_;
};

/// An approval, system note or error: the icon, the text and an optional monospaced line, and the stamp.
class LineBody : public Body {
public:
    LineBody() {
        mark_ = new MarkView(this);
        text_ = new StyledText(this);
        mono_ = new StyledText(this);
    }
    void render(const ItemView& view) override {
        const auto& line = std::get<StatusLineView>(view);
        mark_->set({line.symbol, line.ink}, TextSize::small, QFont::Normal);
        text_->setPlain(qs(line.text), typeface(TextSize::label), line.textInk);
        mono_->setVisible(line.mono.has_value());
        if (line.mono) {
            mono_->setPlain(qs(*line.mono), typeface(TextSize::label, QFont::Normal, true), Ink::primary);
            mono_->setMaxLines(line.monoLines);
        }
        // The stamp's width decides how wide the texts may be, so it has to be set before the row
        // is measured or placed.
        stamp_ = qs(line.stamp);
        update();
    }
    int heightFor(int width) const override {
        int height = text_->heightForWidth(textWidth(width));
        // The monospaced line sits 3 under the text: heights of 15 and 30 make 48.
        if (!mono_->isHidden()) height += 3 + mono_->heightForWidth(textWidth(width));
        return height;
    }
    void place(int width) override {
        mark_->place(side, 0, ceilOf(QFontMetricsF(typeface(TextSize::label)).height()));
        const int x = side + iconBox + gap;
        const int h = text_->heightForWidth(textWidth(width));
        text_->setGeometry(x, 0, textWidth(width), h);
        if (!mono_->isHidden())
            mono_->setGeometry(x, h + 3, textWidth(width), mono_->heightForWidth(textWidth(width)));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const auto stampFont = typeface(TextSize::small, QFont::Normal, true);
        painter.setFont(stampFont);
        painter.setPen(inkColor(Ink::tertiary));
        // The baseline comes from the text's font, not the smaller stamp font, so the stamp stands
        // level with the first line of the text.
        const double baseline = QFontMetricsF(typeface(TextSize::label)).ascent();
        painter.drawText(
            QPointF(width() - side - QFontMetricsF(stampFont).horizontalAdvance(stamp_), baseline), stamp_);
    }

private:
    int textWidth(int width) const {
        const double stamp =
            QFontMetricsF(typeface(TextSize::small, QFont::Normal, true)).horizontalAdvance(stamp_);
        // Both texts stay clear of the stamp for their full height. At width 400 a stamp of 50
        // leaves 400 - 16 - 16 - 8 - 8 - 50 - 16 = 286.
        return std::max(int(width - side - iconBox - gap - gap - stamp - side), 1);
    }

    MarkView* mark_;
    StyledText* text_;
    StyledText* mono_;
    QString stamp_;
};

Body* makeBody(const ItemView& view, const RowActions& actions, std::int64_t seq) {
    // The seq is fixed when the body is made and stays with it as long as the body is kept, so a
    // row should go on showing the same item.
    auto toggle = [toggle = actions.toggle, seq] { toggle(seq); };
    // The numbers are positions in the `ItemView` variant. Reordering its alternatives means
    // changing this switch and `bodyKind` together; a body handed the wrong alternative throws
    // from its `std::get`.
    switch (view.index()) {
    case 0:
        return new UserBody(toggle);
    case 1:
    case 2:
        return new ProseBody(actions, seq);
    case 3:
    case 4:
    case 7:
        return new ClickBody(toggle);
    case 5:
        return new PlanBody;
    default:
        return new LineBody;
    }
}

/// Rows of one kind of body share it, so a change of layout within the kind keeps the body.
std::size_t bodyKind(const ItemView& view) {
    // Going from 3 to 7 gives kind 3 both times and keeps the body; going from 1 to 3 replaces it.
    switch (view.index()) {
    case 1:
    case 2:
        return 1;
    case 3:
    case 4:
    case 7:
        return 3;
    default:
        return view.index();
    }
}

} // namespace

ItemMark ItemMark::of(const TimelineItem& item, bool pro, bool precise, bool expanded, AppLanguage language) {
    // Filled by position, so the order must follow the fields of `ItemMark`. Several neighbours
    // are sizes of one type, and swapping them would still compile.
    return {item.seq,          item.version,     item.status,   item.text.size(), item.detail.size(),
            item.files.size(), item.plan.size(), item.exitCode, item.durationMs,  pro,
            precise,           expanded,         language};
}

// The actions are held by reference and must outlive the row. Each body copies the functions as it
// is made, so functions replaced later reach only the bodies made afterwards.
ItemRow::ItemRow(const RowActions& actions, QWidget* parent) : QWidget(parent), actions_(actions) {
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

ItemRow::~ItemRow() = default;

void ItemRow::render(const TimelineItem& item, bool pro, bool precise, bool expanded, Date now,
                     Localizer& localizer) {
    auto mark = ItemMark::of(item, pro, precise, expanded, localizer.language());
    // `now` is not part of the mark: the passing of time alone redraws nothing.
    if (mark == shown_) return;
    shown_ = mark;
    auto view = itemView(item, pro, precise, expanded, now, localizer);
    if (bodyKind(view) != layout_ || !body_) {
        delete body_;
        body_ = makeBody(view, actions_, item.seq);
        body_->setParent(this);
        layout_ = bodyKind(view);
        body_->show();
    }
    // Filling comes before placing, because the placement measures the new texts.
    static_cast<Body*>(body_)->render(view);
    static_cast<Body*>(body_)->setGeometry(rect());
    // `setGeometry` sends a resize only when the size changes, so a new text in a row of the same
    // size needs this explicit call.
    static_cast<Body*>(body_)->place(width());
    // Makes the layout around the row ask for its height again, as the new content may be taller
    // or shorter.
    updateGeometry();
}

int ItemRow::heightForWidth(int width) const {
    // A row that has not rendered anything takes no height.
    return body_ ? static_cast<Body*>(body_)->heightFor(width) : 0;
}

QSize ItemRow::sizeHint() const {
    // Before the first layout there is no width to measure at, so 400 stands in.
    return {400, heightForWidth(width() > 0 ? width() : 400)};
}

void ItemRow::resizeEvent(QResizeEvent*) {
    // The body's own resize event then places its children.
    if (body_) body_->setGeometry(rect());
}

} // namespace fb
