#pragma once

#include <string>
#include <string_view>
#include <vector>

// Which of the arguments that the C runtime split out of commandLine (its arguments, the
// program's name left out) had a quoted part; every one counts as quoted where this reading of
// the command line gives other arguments than the runtime's.
std::vector<bool> QuotedArguments(std::wstring_view commandLine,
                                  const std::vector<std::wstring>& arguments);

// The names that a pattern with * or ? in its last part matches, as Windows console programs
// expand their arguments: each the pattern's folder part as it was typed and a name as the
// system gives it, "." and ".." left out, in the order of the names compared without regard to
// case, as NTFS keeps them; the pattern itself where it has no wildcard or matches nothing.
std::vector<std::wstring> ExpandWildcards(const std::wstring& pattern);
