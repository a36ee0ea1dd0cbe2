#pragma once
// The pulse of live work: while active, an opacity that fades to 0.35 and back every 1.6 s; still under
// reduce motion. Every pulse steps on one shared clock at a modest rate, and only while its widget is on
// screen: a hidden or minimised window costs nothing.

#include <QObject>

#include <functional>

class QWidget;

namespace fb {

class Pulse : public QObject {
public:
    static constexpr int stepsPerSecond = 16;

    /// `apply` receives each new opacity.
    Pulse(QObject* parent, std::function<void(double)> apply);
    ~Pulse() override;
    /// A pulse on a whole widget, through an opacity effect.
    static Pulse* on(QWidget* widget);

    void setActive(bool active);
    bool active() const { return active_; }
    double opacity() const { return opacity_; }

    /// One step of the shared clock, `now` in milliseconds.
    void step(qint64 now);

private:
    bool onScreen() const;
    void set(double opacity);

    std::function<void(double)> apply_;
    QWidget* widget_ = nullptr;
    bool active_ = false;
    bool looping_ = false;
    bool fading_ = false;
    qint64 since_ = 0;
    double from_ = 1.0;
    double opacity_ = 1.0;
};

} // namespace fb
