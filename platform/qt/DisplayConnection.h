#pragma once

#include <QApplication>

#include <memory>

// Makes the toolkit's application and with it the connection to the display. Where no display
// can be opened it says so in one line on standard error and ends the program with status 1.
std::unique_ptr<QApplication> OpenDisplay(int& argc, char** argv);
