#pragma once

#include <QWidget>

#include "Controls.h"

// Lets files be dropped onto widget, the face of button, and hands them to its OnDropFile.
void AcceptFileDrops(QWidget& widget, TButton& button);
