#pragma once

#include <string>

// A name as the converter's lines show it: as it is, but where it holds a control character (a
// newline, an escape, one of C1 in UTF-8 or as a byte outside UTF-8) quoted as coreutils quotes
// it for a shell, so 'a'$'\n''b.cat', which no name can make look like another line or reach a
// terminal as a command. Every other byte stays as it is.
std::string ShownName(const std::string& name);

// text with any control character but its line ends written as \ooo, for the texts of others
// (the system's) in which a name may stand.
std::string WithoutControls(const std::string& text);
