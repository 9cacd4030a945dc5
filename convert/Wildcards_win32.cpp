#include "Wildcards_win32.h"

#include <windows.h>

#include <algorithm>

namespace {

bool IsBlank(wchar_t c) {
  return c == L' ' || c == L'\t';
}

// The arguments as the C runtime splits them (the rules of Visual C++ 2008 and later), each with
// whether a quotation mark opened or closed a part of it.
std::vector<std::pair<std::wstring, bool>> Split(std::wstring_view line) {
  std::size_t at = 0;
  // The program's name ends at the next quotation mark, or at a blank outside quotes; it knows
  // no backslash escapes.
  for (bool inQuotes = false; at < line.size() && (inQuotes || !IsBlank(line[at])); ++at) {
    if (line[at] == L'"') {
      inQuotes = !inQuotes;
    }
  }
  std::vector<std::pair<std::wstring, bool>> arguments;
  for (;;) {
    while (at < line.size() && IsBlank(line[at])) {
      ++at;
    }
    if (at >= line.size()) {
      return arguments;
    }
    std::wstring argument;
    bool quoted = false;
    bool inQuotes = false;
    while (at < line.size() && (inQuotes || !IsBlank(line[at]))) {
      std::size_t backslashes = 0;
      while (at < line.size() && line[at] == L'\\') {
        ++backslashes;
        ++at;
      }
      if (at < line.size() && line[at] == L'"') {
        argument.append(backslashes / 2, L'\\');
        if (backslashes % 2 == 1) {
          argument += L'"';
        } else if (inQuotes && at + 1 < line.size() && line[at + 1] == L'"') {
          argument += L'"';
          ++at;
        } else {
          inQuotes = !inQuotes;
          quoted = true;
        }
        ++at;
      } else {
        argument.append(backslashes, L'\\');
        if (at < line.size() && (inQuotes || !IsBlank(line[at]))) {
          argument += line[at++];
        }
      }
    }
    arguments.emplace_back(std::move(argument), quoted);
  }
}

// Whether name sorts before other as NTFS keeps names: without regard to case, then by the
// units themselves so that the order is total.
bool SortsBefore(const std::wstring& name, const std::wstring& other) {
  const int size = static_cast<int>(std::min<std::size_t>(name.size(), INT32_MAX));
  const int otherSize = static_cast<int>(std::min<std::size_t>(other.size(), INT32_MAX));
  const int order = CompareStringOrdinal(name.c_str(), size, other.c_str(), otherSize, TRUE);
  return order == CSTR_LESS_THAN || (order == CSTR_EQUAL && name < other);
}

}  // namespace

std::vector<bool> QuotedArguments(std::wstring_view commandLine,
                                  const std::vector<std::wstring>& arguments) {
  const std::vector<std::pair<std::wstring, bool>> split = Split(commandLine);
  std::vector<bool> quoted(arguments.size(), true);
  if (split.size() != arguments.size()) {
    return quoted;
  }
  for (std::size_t i = 0; i < split.size(); ++i) {
    if (split[i].first != arguments[i]) {
      return std::vector<bool>(arguments.size(), true);
    }
    quoted[i] = split[i].second;
  }
  return quoted;
}

std::vector<std::wstring> ExpandWildcards(const std::wstring& pattern) {
  const std::size_t nameStart = [&] {
    const std::size_t separator = pattern.find_last_of(L"\\/");
    if (separator != std::wstring::npos) {
      return separator + 1;
    }
    return pattern.size() >= 2 && pattern[1] == L':' ? std::size_t{2} : std::size_t{0};
  }();
  // The "?" of a "\\?\" path is no wildcard; one in the folder part is not expanded.
  const std::size_t folderStart = pattern.starts_with(L"\\\\?\\") ? 4 : 0;
  if (pattern.find_first_of(L"*?", nameStart) == std::wstring::npos ||
      pattern.find_first_of(L"*?", folderStart) < nameStart) {
    return {pattern};
  }
  WIN32_FIND_DATAW found{};
  const HANDLE search = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found,
                                         FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (search == INVALID_HANDLE_VALUE) {
    return {pattern};
  }
  std::vector<std::wstring> names;
  do {
    const std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") {
      names.push_back(name);
    }
  } while (FindNextFileW(search, &found));
  FindClose(search);
  if (names.empty()) {
    return {pattern};
  }
  std::sort(names.begin(), names.end(), SortsBefore);
  const std::wstring folder = pattern.substr(0, nameStart);
  for (std::wstring& name : names) {
    name.insert(0, folder);
  }
  return names;
}
