#pragma once

#include <QMessageBox>
#include <QString>

// A modal box with text and one OK button (the default and the escape button), captioned with
// the application title and centred on the screen.
void ShowBox(QMessageBox::Icon icon, const QString& text);

// A modal box that asks, with OK (the default) and Cancel (the escape button), placed as ShowBox
// places its box; true for OK.
bool AskBox(const QString& text);
