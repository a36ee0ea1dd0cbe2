#pragma once
// The pulse of live work: while active, an opacity that fades to 0.35 and back every 1.6 s; still under
// reduce motion.

#include <QObject>

#include <functional>

class QVariantAnimation;
class QWidget;

namespace fb {

class Pulse : public QObject {
public:
    /// `apply` receives each new opacity.
    Pulse(QObject* parent, std::function<void(double)> apply);
    /// A pulse on a whole widget, through an opacity effect.
    static Pulse* on(QWidget* widget);

    void setActive(bool active);
    bool active() const { return active_; }
    double opacity() const { return opacity_; }

private:
    void set(double opacity);

    std::function<void(double)> apply_;
    QVariantAnimation* fade_;
    bool active_ = false;
    bool looping_ = false;
    double opacity_ = 1.0;
};

} // namespace fb
