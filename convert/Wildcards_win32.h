#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Which of the arguments that the C runtime split out of commandLine (its arguments, the
// program's name left out) had a quoted part; every one counts as quoted where this reading of
// the command line gives other arguments than the runtime's.
std::vector<bool> QuotedArguments(std::wstring_view commandLine,
                                  const std::vector<std::wstring>& arguments);

// What an argument stands for: the names that a pattern with * or ? in its last part matches,
// as Windows console programs expand their arguments, each the pattern's folder part as it was
// typed and a long name as the system gives it (never its short 8.3 name), "." and ".." left out,
// in the order of the names compared without regard to case, as NTFS keeps them; the argument
// itself where it has no wildcard, or where it matches nothing, with the error that the search
// met then.
struct TExpansion {
  std::vector<std::wstring> Names;
  bool Expanded = false;      // the names are matches of a pattern
  std::uint32_t NoMatch = 0;  // the pattern matched nothing: ERROR_FILE_NOT_FOUND or the like
};
TExpansion ExpandWildcards(const std::wstring& pattern);

// Whether name matches pattern as Windows matches a long name: * any run of characters, ? one
// character, letters without regard to case, and a pattern ending in ".*" also the name without
// that dot ("*.*" matches every name).
bool WildcardMatches(std::wstring_view pattern, std::wstring_view name);
