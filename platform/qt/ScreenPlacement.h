#pragma once

#include <QWidget>

// Centres window horizontally on the screen of its parent (or its own) and leaves fromTop of
// the free height above it: 0.5 centres it, 1/3 puts it a third of the way down.
void PlaceOnScreen(QWidget& window, double fromTop);
