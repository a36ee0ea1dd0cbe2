#pragma once
// Wrapping plain text at a size in an ink role, as the settings and the pairing sheet show notes.

#include "FernbrightMac/Core/ViewText.hpp"
#include "InkLabel.hpp"
#include "Text.hpp"

namespace fb {

/// Wrapping plain text at a size in an ink role.
class NoteLabel : public InkLabel {
public:
    explicit NoteLabel(double size = 12, Ink ink = Ink::secondary, QWidget* parent = nullptr);

    void setInk(Ink ink);

private:
    Ink ink_;
};

} // namespace fb
