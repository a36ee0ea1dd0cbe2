/*
 * Moves opacities over time. setActive() decides whether a pulse loops, fades back to full or
 * stands still, and adds it to its clock or takes it off. The clock steps the pulses on its list
 * with one common time, and the app's clock runs its timer only while that list has entries. A
 * moving pulse leaves the list in its destructor, so the clock must outlive it.
 */
#include "Pulse.hpp"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGraphicsOpacityEffect>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace fb {

namespace {

constexpr qint64 cycle = 1600, fadeBack = 250;

/// The app's clock: one timer that runs only while some pulse moves; it ends with the application.
class TimerPulseClock final : public QObject, public PulseClock {
public:
    explicit TimerPulseClock(QObject* parent) : QObject(parent), timer_(this) {
        elapsed_.start();
        // Whole-number division: 1000 / 16 gives 62 ms.
        timer_.setInterval(1000 / stepsPerSecond);
        connect(&timer_, &QTimer::timeout, this, [this] { step(); });
    }
    qint64 now() const override { return elapsed_.elapsed(); }

protected:
    void movingChanged(bool moving) override {
        if (moving)
            timer_.start();
        else
            timer_.stop();
    }

private:
    QTimer timer_;
    QElapsedTimer elapsed_;
};

QWidget* nearestWidget(QObject* object) {
    for (; object; object = object->parent())
        if (object->isWidgetType()) return static_cast<QWidget*>(object);
    return nullptr;
}

} // namespace

PulseClock& PulseClock::shared() {
    // The clock is deleted with the application object; the QPointer then reads null, and a later
    // call makes a new one.
    static QPointer<TimerPulseClock> clock;
    if (!clock) clock = new TimerPulseClock(QCoreApplication::instance());
    return *clock;
}

void PulseClock::add(Pulse* pulse) {
    // A pulse going from loop to fade is added while still listed; this keeps it to one entry.
    if (std::find(pulses_.begin(), pulses_.end(), pulse) != pulses_.end()) return;
    pulses_.push_back(pulse);
    if (pulses_.size() == 1) movingChanged(true);
}

void PulseClock::remove(Pulse* pulse) {
    if (std::erase(pulses_, pulse) > 0 && pulses_.empty()) movingChanged(false);
}

void PulseClock::step() {
    // The loop runs over a copy, and each pulse is looked up in the live list first, so one that
    // left or was destroyed during this step is not touched.
    const qint64 at = now();
    // A step may finish a pulse, which leaves the list.
    for (Pulse* pulse : std::vector<Pulse*>(pulses_))
        if (std::find(pulses_.begin(), pulses_.end(), pulse) != pulses_.end()) pulse->step(at);
}

Pulse::Pulse(QObject* parent, std::function<void(double)> apply, PulseClock& clock)
    : QObject(parent), apply_(std::move(apply)), clock_(clock), widget_(nearestWidget(parent)) {}

Pulse::~Pulse() {
    if (looping_ || fading_) clock_.remove(this);
}

Pulse* Pulse::on(QWidget* widget, PulseClock& clock) {
    auto* effect = new QGraphicsOpacityEffect(widget);
    effect->setOpacity(1.0);
    // This replaces any graphics effect the widget already had.
    widget->setGraphicsEffect(effect);
    return new Pulse(
        widget, [effect](double opacity) { effect->setOpacity(opacity); }, clock);
}

void Pulse::setActive(bool active) {
    active_ = active;
    bool loop = active && !clock_.reduceMotion();
    // A pulse asked again keeps its place in the cycle.
    if (loop && looping_) return;
    since_ = clock_.now();
    looping_ = loop;
    // Out of the loop, a dimmed pulse comes back to full in a quarter second.
    fading_ = !looping_ && opacity_ != 1.0;
    from_ = opacity_;
    if (looping_ || fading_)
        clock_.add(this);
    else
        clock_.remove(this);
}

void Pulse::step(qint64 now) {
    qint64 elapsed = now - since_;
    // From 0.35, a fade stands at 0.35 + 0.65 * 125 / 250 = 0.675 after 125 ms. The end is applied
    // even off screen, so a hidden pulse still reaches full and leaves the clock.
    if (fading_) {
        if (elapsed >= fadeBack) {
            fading_ = false;
            clock_.remove(this);
            set(1.0);
        } else if (onScreen()) {
            set(from_ + (1.0 - from_) * double(elapsed) / fadeBack);
        }
        return;
    }
    // Progress is counted from `since_`, so a pulse shown again continues where the cycle is by
    // then: 0.675 at 400 ms, 0.35 at 800 ms.
    if (!onScreen()) return;
    // A sine over the cycle, from 1 down to 0.35 and back.
    double progress = double(elapsed % cycle) / cycle;
    set(1.0 - 0.65 * (0.5 - 0.5 * std::cos(2 * M_PI * progress)));
}

bool Pulse::onScreen() const {
    return !widget_ || (widget_->isVisible() && !widget_->window()->isMinimized());
}

void Pulse::set(double opacity) {
    opacity_ = opacity;
    apply_(opacity);
}

} // namespace fb
