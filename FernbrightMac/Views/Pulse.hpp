#pragma once
// The pulse of live work: while active, an opacity that fades to 0.35 and back every 1.6 s; still when
// its clock says motion is reduced. Pulses step on a clock at a modest rate, and only while their widget
// is on screen: a hidden or minimised window costs nothing.

#include <QObject>

#include <functional>
#include <vector>

class QWidget;

namespace fb {

class Pulse;

/// What pulses move on: the time, and the reduce-motion setting. The app's one steps its pulses on one
/// shared timer while any of them moves; tests step their own.
class PulseClock {
public:
    static constexpr int stepsPerSecond = 16;

    /// The app's clock.
    static PulseClock& shared();

    virtual ~PulseClock() = default;
    /// Milliseconds on a monotonic clock.
    virtual qint64 now() const = 0;

    /// While set, no pulse loops: an active one stands at full opacity.
    bool reduceMotion() const { return reduceMotion_; }
    void setReduceMotion(bool reduce) { reduceMotion_ = reduce; }

    /// A pulse that moves, stepped until it leaves.
    void add(Pulse* pulse);
    void remove(Pulse* pulse);

protected:
    /// Steps every moving pulse at `now()`.
    void step();
    /// Told when the first pulse starts moving and when the last one stops.
    virtual void movingChanged(bool) {}

private:
    std::vector<Pulse*> pulses_;
    bool reduceMotion_ = false;
};

class Pulse : public QObject {
public:
    /// `apply` receives each new opacity.
    Pulse(QObject* parent, std::function<void(double)> apply, PulseClock& clock = PulseClock::shared());
    ~Pulse() override;
    /// A pulse on a whole widget, through an opacity effect.
    static Pulse* on(QWidget* widget, PulseClock& clock = PulseClock::shared());

    void setActive(bool active);
    bool active() const { return active_; }
    double opacity() const { return opacity_; }

    /// One step of its clock, `now` in milliseconds.
    void step(qint64 now);

private:
    bool onScreen() const;
    void set(double opacity);

    std::function<void(double)> apply_;
    PulseClock& clock_;
    QWidget* widget_ = nullptr;
    bool active_ = false;
    bool looping_ = false;
    bool fading_ = false;
    qint64 since_ = 0;
    double from_ = 1.0;
    double opacity_ = 1.0;
};

} // namespace fb
