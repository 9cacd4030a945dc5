#pragma once

#include <QLabel>
#include <QString>
#include <QWidget>

// What assistive technology (AT-SPI on Linux) is told of the layer's widgets beyond Qt's own
// guesses, which make a form a "filler" and a label's new text no more than a new name.

// Shows window as a frame, the role of a program's main window that screen readers expect.
void ShowAsFrame(QWidget& window);

// Shows label as a status bar while statusLine holds, with its text readable as text.
void ShowAsStatusLine(QLabel& label, bool statusLine);
bool ShownAsStatusLine(const QLabel& label);

// Tells assistive technology that the text of label, a status line, changed from oldText, so
// that a screen reader reads out the new one.
void AnnounceNewText(QLabel& label, const QString& oldText);
