#include "Pulse.hpp"

#include "Theme.hpp"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGraphicsOpacityEffect>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <vector>

namespace fb {

namespace {

constexpr qint64 cycle = 1600, fadeBack = 250;

/// The one timer that steps every moving pulse; it runs only while some pulse moves.
class PulseClock : public QObject {
public:
    static PulseClock& shared() {
        static QPointer<PulseClock> clock;
        if (!clock) clock = new PulseClock(QCoreApplication::instance());
        return *clock;
    }

    qint64 now() const { return elapsed_.elapsed(); }

    void add(Pulse* pulse) {
        if (std::find(pulses_.begin(), pulses_.end(), pulse) == pulses_.end()) pulses_.push_back(pulse);
        if (!timer_.isActive()) timer_.start();
    }
    void remove(Pulse* pulse) {
        std::erase(pulses_, pulse);
        if (pulses_.empty()) timer_.stop();
    }

private:
    explicit PulseClock(QObject* parent) : QObject(parent), timer_(this) {
        elapsed_.start();
        timer_.setInterval(1000 / Pulse::stepsPerSecond);
        connect(&timer_, &QTimer::timeout, this, [this] {
            qint64 at = now();
            // A step may finish a pulse, which leaves the list.
            for (Pulse* pulse : std::vector<Pulse*>(pulses_))
                if (std::find(pulses_.begin(), pulses_.end(), pulse) != pulses_.end()) pulse->step(at);
        });
    }

    QTimer timer_;
    QElapsedTimer elapsed_;
    std::vector<Pulse*> pulses_;
};

QWidget* nearestWidget(QObject* object) {
    for (; object; object = object->parent())
        if (object->isWidgetType()) return static_cast<QWidget*>(object);
    return nullptr;
}

} // namespace

Pulse::Pulse(QObject* parent, std::function<void(double)> apply)
    : QObject(parent), apply_(std::move(apply)), widget_(nearestWidget(parent)) {}

Pulse::~Pulse() {
    if (looping_ || fading_) PulseClock::shared().remove(this);
}

Pulse* Pulse::on(QWidget* widget) {
    auto* effect = new QGraphicsOpacityEffect(widget);
    effect->setOpacity(1.0);
    widget->setGraphicsEffect(effect);
    return new Pulse(widget, [effect](double opacity) { effect->setOpacity(opacity); });
}

void Pulse::setActive(bool active) {
    active_ = active;
    bool loop = active && !Theme::shared().reduceMotion;
    // A pulse asked again keeps its place in the cycle.
    if (loop && looping_) return;
    auto& clock = PulseClock::shared();
    since_ = clock.now();
    looping_ = loop;
    // Out of the loop, a dimmed pulse comes back to full in a quarter second.
    fading_ = !looping_ && opacity_ != 1.0;
    from_ = opacity_;
    if (looping_ || fading_)
        clock.add(this);
    else
        clock.remove(this);
}

void Pulse::step(qint64 now) {
    qint64 elapsed = now - since_;
    if (fading_) {
        if (elapsed >= fadeBack) {
            fading_ = false;
            PulseClock::shared().remove(this);
            set(1.0);
        } else if (onScreen()) {
            set(from_ + (1.0 - from_) * double(elapsed) / fadeBack);
        }
        return;
    }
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
