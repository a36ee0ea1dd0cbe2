#include "Pulse.hpp"

#include "Theme.hpp"

#include <QGraphicsOpacityEffect>
#include <QVariantAnimation>
#include <QWidget>

#include <cmath>

namespace fb {

Pulse::Pulse(QObject* parent, std::function<void(double)> apply)
    : QObject(parent), apply_(std::move(apply)), fade_(new QVariantAnimation(this)) {
    connect(fade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        // While looping the value is the cycle's progress: a sine from 1 down to 0.35 and back.
        double v = value.toDouble();
        set(looping_ ? 1.0 - 0.65 * (0.5 - 0.5 * std::cos(2 * M_PI * v)) : v);
    });
}

Pulse* Pulse::on(QWidget* widget) {
    auto* effect = new QGraphicsOpacityEffect(widget);
    effect->setOpacity(1.0);
    widget->setGraphicsEffect(effect);
    return new Pulse(widget, [effect](double opacity) { effect->setOpacity(opacity); });
}

void Pulse::setActive(bool active) {
    active_ = active;
    fade_->stop();
    if (active && !Theme::shared().reduceMotion) {
        // 0.8 s to 0.35 and 0.8 s back, eased at both ends, without end.
        looping_ = true;
        fade_->setDuration(1600);
        fade_->setStartValue(0.0);
        fade_->setEndValue(1.0);
        fade_->setLoopCount(-1);
    } else if (opacity_ != 1.0) {
        looping_ = false;
        fade_->setDuration(250);
        fade_->setStartValue(opacity_);
        fade_->setEndValue(1.0);
        fade_->setLoopCount(1);
    } else {
        return;
    }
    fade_->start();
}

void Pulse::set(double opacity) {
    opacity_ = opacity;
    apply_(opacity);
}

} // namespace fb
