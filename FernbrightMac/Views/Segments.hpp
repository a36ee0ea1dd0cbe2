#pragma once
// Segments side by side, one of them chosen; reports the index of the one the user clicks.

#include <QWidget>

#include <functional>
#include <string>
#include <vector>

namespace fb {

class Chip;

class Segments : public QWidget {
public:
    explicit Segments(std::size_t count, QWidget* parent = nullptr);

    void render(const std::vector<std::string>& titles, int chosen);
    std::function<void(int)> picked;

private:
    std::vector<Chip*> segments_;
};

} // namespace fb
