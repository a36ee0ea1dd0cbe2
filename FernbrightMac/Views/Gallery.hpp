#pragma once
// What the main window shows until the workbench arrives: the shared views with sample records.

#include <QWidget>

namespace fb {

QWidget* makeGallery();

} // namespace fb
