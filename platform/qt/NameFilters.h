#pragma once

#include <QStringList>

#include <string>

// An open dialog's filter, "Description|*.a;*.b|...", as Qt's name filters
// "Description (*.a *.b)", one for each pair.
QStringList QtNameFilters(const std::string& filter);
