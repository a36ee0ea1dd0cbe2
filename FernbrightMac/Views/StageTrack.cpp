#include "StageTrack.hpp"

#include "FernbrightMac/Core/DisplayRules.hpp"
#include "FernbrightMac/Core/Layout.hpp"
#include "Pulse.hpp"
#include "Text.hpp"
#include "Theme.hpp"

#include <QFontMetricsF>
#include <QPainter>
#include <QPaintEvent>
#include <QPainterPath>

#include <cmath>

namespace fb {

namespace {

constexpr double dot = 12, gap = 6, rowSpacing = 8, labelHeight = 30;

QFont nameFont(bool current) {
    return Theme::shared().font(12, current ? QFont::DemiBold : QFont::Normal);
}

QFont captionFont() {
    return Theme::shared().font(11);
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
    pulse_->setActive(live && stage >= 0 && stage < int(names_.size()));
    updateGeometry();
    update();
}

QSize StageTrack::sizeHint() const {
    // Wide enough that neighbouring labels do not meet.
    double labels = 0;
    for (int i = 0; i < int(names_.size()); ++i) {
        bool current = i == stage_;
        double name = QFontMetricsF(nameFont(current)).horizontalAdvance(names_[i]);
        double caption = current ? QFontMetricsF(captionFont()).horizontalAdvance(here_) : 0;
        labels += std::max(name, caption) + 16;
    }
    int n = int(names_.size());
    double dots = n * dot + std::max(0, n - 1) * (2 * gap + 24);
    return {int(std::ceil(std::max(labels, dots))), int(dot + rowSpacing + labelHeight)};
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
            painter.fillPath(capsule, i < stage_ ? accent : rest);
        }
    }

    double top = dot + rowSpacing;
    if (event->rect().bottom() < top) return;
    for (int i = 0; i < n; ++i) {
        bool current = i == stage_;
        QFontMetricsF nameMetrics(nameFont(current)), captionMetrics(captionFont());
        QString caption = current ? here_ : QStringLiteral(" ");
        double labelWidth = std::max(nameMetrics.horizontalAdvance(names_[i]), captionMetrics.horizontalAdvance(caption));
        double anchor = stageLabelAnchor(i, n, w);
        Qt::Alignment align = i == 0 ? Qt::AlignLeft : i == n - 1 ? Qt::AlignRight : Qt::AlignHCenter;
        double x = i == 0 ? anchor : i == n - 1 ? anchor - labelWidth : anchor - labelWidth / 2;
        painter.setFont(nameFont(current));
        painter.setPen(current ? theme.primaryText() : theme.secondaryText());
        painter.drawText(QRectF(x, top, labelWidth, nameMetrics.height()), align, names_[i]);
        painter.setFont(captionFont());
        painter.setPen(tone);
        painter.drawText(QRectF(x, top + nameMetrics.height() + 1, labelWidth, captionMetrics.height()), align, caption);
    }
}

namespace {

QString captionKey(TaskState state) {
    using S = TaskState::Value;
    switch (state.value) {
    case S::queued: return qs(tr("Queued"));
    case S::starting:
    case S::running:
    case S::finalizing:
    case S::verifying: return qs(tr("In progress"));
    case S::waitingApproval: return qs(tr("Your decision"));
    case S::stopping: return qs(tr("Stopping"));
    case S::stopped: return qs(tr("Stopped"));
    case S::reviewReady: return qs(tr("Your review"));
    case S::accepted: return qs(tr("Accepted"));
    case S::failed: return qs(tr("Failed"));
    case S::cancelled: return qs(tr("Cancelled"));
    case S::attention: return qs(tr("Needs you"));
    }
    return {};
}

} // namespace

FernTrack::FernTrack(const TaskRecord& task, QWidget* parent) : StageTrack(parent) {
    // QObject has a tr of its own.
    std::vector<std::string> names{fb::tr("Start"), fb::tr("Run"), fb::tr("Verify"), fb::tr("Review")};
    std::vector<QString> shown;
    for (const auto& name : names)
        shown.push_back(qs(name));
    int at = stage(task);
    setStops(shown, at, tone(task), isLive(task), captionKey(task.state));
    setAccessibleName(qs(fb::tr(Loc("Stage %@ of 4, %@: %@", at + 1, names[std::size_t(at)],
                                    trText(task.statusLabel())))));
}

MiniFern::MiniFern(QWidget* parent) : QWidget(parent) {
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
        QColor color = i < stage_ ? theme.color(Palette::accent) : i == stage_ ? theme.tone(tone_) : theme.color(Palette::rest);
        QPainterPath capsule;
        capsule.addRoundedRect(QRectF(i * 15, 0, 12, 3), 1.5, 1.5);
        painter.fillPath(capsule, color);
    }
}

} // namespace fb
