#include "Wildcards_win32.h"

#include <windows.h>

#include <algorithm>

namespace {

bool IsHighSurrogate(wchar_t unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}

bool IsLowSurrogate(wchar_t unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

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

bool WildcardMatches(std::wstring_view pattern, std::wstring_view name) {
  // The length of the character at at: two units for a surrogate pair.
  const auto characterAt = [](std::wstring_view text, std::size_t at) -> std::size_t {
    return at + 1 < text.size() && IsHighSurrogate(text[at]) && IsLowSurrogate(text[at + 1]) ? 2
                                                                                             : 1;
  };
  const auto same = [](wchar_t unit, wchar_t other) {
    return CompareStringOrdinal(&unit, 1, &other, 1, TRUE) == CSTR_EQUAL;
  };
  std::size_t p = 0;
  std::size_t n = 0;
  std::size_t starAt = std::wstring_view::npos;  // the last * met, and where its run would end
  std::size_t starName = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == L'?') {
      ++p;
      n += characterAt(name, n);
    } else if (p < pattern.size() && pattern[p] == L'*') {
      starAt = p++;
      starName = n;
    } else if (p < pattern.size() && same(pattern[p], name[n])) {
      ++p;
      ++n;
    } else if (starAt != std::wstring_view::npos) {
      p = starAt + 1;
      starName += characterAt(name, starName);
      n = starName;
    } else {
      break;
    }
  }
  while (p < pattern.size() && pattern[p] == L'*') {
    ++p;
  }
  if (n >= name.size() && p == pattern.size()) {
    return true;
  }
  return pattern.ends_with(L".*") && WildcardMatches(pattern.substr(0, pattern.size() - 2), name);
}

TExpansion ExpandWildcards(const std::wstring& pattern) {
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
    return {{pattern}};
  }
  // The system's search matches short 8.3 names too ("*.cat" finds "tabby.cat~" by TABBY~1.CAT),
  // so each name it gives is matched again by its long name alone.
  const std::wstring_view namePattern = std::wstring_view(pattern).substr(nameStart);
  WIN32_FIND_DATAW found{};
  const HANDLE search = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found,
                                         FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (search == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    return {{pattern}, false, error == ERROR_SUCCESS ? ERROR_FILE_NOT_FOUND : error};
  }
  std::vector<std::wstring> names;
  do {
    const std::wstring name = found.cFileName;
    if (name != L"." && name != L".." && WildcardMatches(namePattern, name)) {
      names.push_back(name);
    }
  } while (FindNextFileW(search, &found));
  FindClose(search);
  if (names.empty()) {
    return {{pattern}, false, ERROR_FILE_NOT_FOUND};
  }
  std::sort(names.begin(), names.end(), SortsBefore);
  const std::wstring folder = pattern.substr(0, nameStart);
  for (std::wstring& name : names) {
    name.insert(0, folder);
  }
  return {names, true};
}
