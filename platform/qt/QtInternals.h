#pragma once

#include <QWidget>

#include "Controls.h"

// What the layer's tests reach below the toolkit-neutral headers.

// The widget that shows control.
QWidget* QtWidget(const TControl& control);

// Destroys every form the application owns and the toolkit's application, as Run does at its
// end; Initialize starts it again.
void EndApplication();
