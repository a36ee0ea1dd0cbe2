#pragma once
// The composer's card of what starting does, in Expert mode: one row per step.

#include "Card.hpp"
#include "Containers.hpp"
#include "KeyedRows.hpp"

#include "FernbrightMac/Core/ComposerNotices.hpp"

#include <vector>

class QVBoxLayout;

namespace fb {

class InkLabel;

/// "What starting does" and its rows.
class PlanCard : public Card {
public:
    explicit PlanCard(QWidget* parent = nullptr);
    void render(const std::vector<PlanRow>& rows);

private:
    InkLabel* title_ = nullptr;
    QVBoxLayout* list_;
    KeyedRows rows_;
};

} // namespace fb
