/*
 * Draws a row of stops with custom painting, plus a four-segment version small enough for list
 * rows. setStops() stores the texts and the stage and asks for layout and repaint; the size hints
 * and the painting then derive their geometry from those fields and the current width, caching
 * none of it. The stage index drives the dot and bar colours: lower stops are reached, the equal
 * one is current, higher ones lie ahead. FernTrack keeps the untranslated view so that it can feed
 * setStops() again when the language changes.
 */
#include "StageTrack.hpp"

#include "FernbrightMac/Core/Layout.hpp"
#include "Pulse.hpp"
#include "Text.hpp"
#include "Theme.hpp"

#include <QEvent>
#include <QFontMetricsF>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace fb {

namespace {

constexpr double dot = 12, gap = Space::xs, rowSpacing = Space::s, labelHeight = 30, labelGap = Space::s;

QFont nameFont(bool current) {
    return Theme::shared().font(TextSize::label, current ? QFont::DemiBold : QFont::Normal);
}

QFont captionFont() {
    return Theme::shared().font(TextSize::small);
}

} // namespace

StageTrack::StageTrack(QWidget* parent)
    : QWidget(parent), pulse_(new Pulse(this, [this](double opacity) {
          dotOpacity_ = opacity;
          // Only the current dot fades.
          update(dotRect(stage_).toAlignedRect().adjusted(-1, -1, 1, 1));
      })) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void StageTrack::setStops(std::vector<QString> names, int stage, Tone tone, bool live, QString here) {
    names_ = std::move(names);
    stage_ = stage;
    tone_ = tone;
    here_ = std::move(here);
    // A stage outside the stops has no current dot to fade: with four stops, stage 4 draws them
    // all as reached and stage -1 all as ahead.
    pulse_->setActive(live && stage >= 0 && stage < int(names_.size()));
    updateGeometry();
    update();
}

QSize StageTrack::sizeHint() const {
    // Wide enough that neighbouring labels do not meet.
    double labels = 0;
    // Each label gets 16 points of air; the hint is the larger of this sum and the width of the
    // dots with 24-point bars.
    for (int i = 0; i < int(names_.size()); ++i)
        labels += naturalLabelWidth(i) + 16;
    int n = int(names_.size());
    double dots = n * dot + std::max(0, n - 1) * (2 * gap + 24);
    return {int(std::ceil(std::max(labels, dots))), int(dot + rowSpacing + labelHeight)};
}

QSize StageTrack::minimumSizeHint() const {
    // The dots with short bars; the labels shorten to what is left.
    const int n = int(names_.size());
    // With four stops this is 48 for the dots plus three times 8 + 2 * gap, the width at which
    // barLength() gives 8-point bars.
    return {int(n * dot + std::max(0, n - 1) * (2 * gap + 8)), sizeHint().height()};
}

double StageTrack::naturalLabelWidth(int stop) const {
    const bool current = stop == stage_;
    // The current stop's label holds two lines, so the wider of its name and its caption counts.
    return std::max(QFontMetricsF(nameFont(current)).horizontalAdvance(names_[std::size_t(stop)]),
                    current ? QFontMetricsF(captionFont()).horizontalAdvance(here_) : 0.0);
}

std::vector<double> StageTrack::labelWidths(double width) const {
    // First an equal share around each anchor (half of it at the two ends), then a label wider than its
    // share takes the room its neighbours leave free.
    const int n = int(names_.size());
    std::vector<double> natural(names_.size()), shown(names_.size());
    const double step = n > 1 ? width / (n - 1) : width;
    for (int i = 0; i < n; ++i) {
        natural[std::size_t(i)] = naturalLabelWidth(i);
        // Four stops in 300 points give a step of 100 and shares of 50, 100, 100 and 50, each then
        // less half the label gap.
        const double share = n == 1 ? width : (i == 0 || i == n - 1) ? step / 2 : step;
        shown[std::size_t(i)] = std::min(natural[std::size_t(i)], std::max(0.0, share - labelGap / 2));
    }
    // The first label starts at its anchor, the last ends there and those between are centred;
    // paintEvent() places them the same way.
    const auto left = [&](int i) {
        const double anchor = stageLabelAnchor(i, n, width), w = shown[std::size_t(i)];
        return i == 0 ? anchor : i == n - 1 ? anchor - w : anchor - w / 2;
    };
    const auto right = [&](int i) { return left(i) + shown[std::size_t(i)]; };
    std::vector<double> room(names_.size());
    // Room is measured for all stops before any width grows, since left() and right() read the
    // first-pass widths.
    for (int i = 0; i < n; ++i) {
        const double anchor = stageLabelAnchor(i, n, width);
        const double before = i > 0 ? right(i - 1) + labelGap : 0;
        const double after = i < n - 1 ? left(i + 1) - labelGap : width;
        // A centred label grows equally both ways, so the tighter side counts twice: anchor 100
        // with free space from 40 to 180 gives 2 * 60 = 120.
        room[std::size_t(i)] = i == 0       ? after - anchor
                               : i == n - 1 ? anchor - before
                                            : 2 * std::min(anchor - before, after - anchor);
    }
    // Never below the first-pass width, even where the room is smaller, and never above the
    // natural width.
    for (int i = 0; i < n; ++i)
        shown[std::size_t(i)] =
            std::min(natural[std::size_t(i)], std::max(shown[std::size_t(i)], room[std::size_t(i)]));
    return shown;
}

double StageTrack::barLength() const {
    int n = int(names_.size());
    return n > 1 ? (width() - n * dot - (n - 1) * 2 * gap) / (n - 1) : 0;
}

QRectF StageTrack::dotRect(int stop) const {
    return {stop * (dot + 2 * gap + barLength()), 0, dot, dot};
}

void StageTrack::paintEvent(QPaintEvent* event) {
    const auto& theme = Theme::shared();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    int n = int(names_.size());
    if (n == 0) return;
    double w = width();
    double bar = barLength();
    QColor accent = theme.color(Palette::accent), rest = theme.color(Palette::rest), tone = theme.tone(tone_);

    for (int i = 0; i < n; ++i) {
        double left = dotRect(i).left();
        QColor color = i < stage_ ? accent : i == stage_ ? tone : rest;
        painter.save();
        // The opacity is set between save() and restore(), so the bar drawn next keeps full
        // strength.
        if (i == stage_) painter.setOpacity(dotOpacity_);
        if (i <= stage_) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(color);
            painter.drawEllipse(QRectF(left, 0, dot, dot));
        }
        // A 2-point ring inside the dot's edge.
        painter.setPen(QPen(color, 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(QRectF(left + 1, 1, dot - 2, dot - 2));
        painter.restore();
        if (i < n - 1) {
            QPainterPath capsule;
            capsule.addRoundedRect(QRectF(left + dot + gap, dot / 2 - 1, bar, 2), 1, 1);
            // A bar is accent once the stop on its left is passed: at stage 2 of four stops the
            // first two are accent and the third is rest.
            painter.fillPath(capsule, i < stage_ ? accent : rest);
        }
    }

    double top = dot + rowSpacing;
    // A pulse frame asks to repaint only around the current dot, so measuring and shortening the
    // labels can be skipped.
    if (event->rect().bottom() < top) return;
    const auto widths = labelWidths(w);
    for (int i = 0; i < n; ++i) {
        bool current = i == stage_;
        QFontMetricsF nameMetrics(nameFont(current)), captionMetrics(captionFont());
        double labelWidth = widths[std::size_t(i)];
        QString name = nameMetrics.elidedText(names_[i], Qt::ElideRight, labelWidth);
        QString caption =
            current ? captionMetrics.elidedText(here_, Qt::ElideRight, labelWidth) : QStringLiteral(" ");
        double anchor = stageLabelAnchor(i, n, w);
        Qt::Alignment align = i == 0 ? Qt::AlignLeft : i == n - 1 ? Qt::AlignRight : Qt::AlignHCenter;
        double x = i == 0 ? anchor : i == n - 1 ? anchor - labelWidth : anchor - labelWidth / 2;
        painter.setFont(nameFont(current));
        painter.setPen(current ? theme.primaryText() : theme.secondaryText());
        painter.drawText(QRectF(x, top, labelWidth, nameMetrics.height()), align, name);
        painter.setFont(captionFont());
        painter.setPen(tone);
        painter.drawText(QRectF(x, top + nameMetrics.height() + 1, labelWidth, captionMetrics.height()),
                         align, caption);
    }
}

FernTrack::FernTrack(QWidget* parent) : StageTrack(parent) {}

void FernTrack::render(const FernTrackView& view) {
    if (view_ == view) return;
    // Stored first, because translate() reads view_ and must not run before one is set.
    view_ = view;
    translate();
}

void FernTrack::translate() {
    std::vector<QString> names;
    for (const auto& name : view_->names)
        names.push_back(qs(fb::tr(name)));
    setStops(std::move(names), view_->stage, view_->tone, view_->live, qs(fb::tr(view_->caption)));
    setAccessibleName(qs(fb::tr(view_->accessibility)));
}

void FernTrack::changeEvent(QEvent* event) {
    // The event can come before the first render, when there is no view to translate.
    if (event->type() == QEvent::LanguageChange && view_) translate();
    StageTrack::changeEvent(event);
}

MiniFern::MiniFern(QWidget* parent) : QWidget(parent) {
    // Four 12-point segments at a pitch of 15: 3 * 15 + 12 = 57.
    setFixedSize(57, 3);
}

void MiniFern::set(int stage, Tone tone) {
    if (stage == stage_ && tone == tone_) return;
    stage_ = stage;
    tone_ = tone;
    update();
}

void MiniFern::paintEvent(QPaintEvent*) {
    const auto& theme = Theme::shared();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    for (int i = 0; i < 4; ++i) {
        QColor color = i < stage_    ? theme.color(Palette::accent)
                       : i == stage_ ? theme.tone(tone_)
                                     : theme.color(Palette::rest);
        QPainterPath capsule;
        capsule.addRoundedRect(QRectF(i * 15, 0, 12, 3), 1.5, 1.5);
        painter.fillPath(capsule, color);
    }
}

} // namespace fb
