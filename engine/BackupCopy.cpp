/*
 * Backup naming shared by every system: numbers from ".~N~" name tails stay decimal strings
 * compared by length, then text, so no width overflows; PlaceAmong picks a numbered or suffixed
 * name.
 */
#include "BackupCopy.h"

#include <algorithm>

namespace {

// Whether number (decimal, no leading zeros) is below other.
bool Below(const std::string& number, const std::string& other) {
  // Fewer digits means smaller, e.g. "9" is below "10"; equal lengths compare as text.
  return number.size() != other.size() ? number.size() < other.size() : number < other;
}

std::string Incremented(std::string number) {
  // Adds one with carry from the right: "199" gives "200", and all nines fall through, so "99"
  // becomes "1" + "00".
  for (std::size_t i = number.size(); i-- > 0;) {
    if (number[i] != '9') {
      ++number[i];
      return number;
    }
    number[i] = '0';
  }
  return "1" + number;
}

}  // namespace

std::string BackupNumberIn(std::string_view rest) {
  // ".~~" is too short: at least one digit is needed.
  if (rest.size() < 4 || !rest.starts_with(".~") || !rest.ends_with("~")) {
    return {};
  }
  const std::string_view number = rest.substr(2, rest.size() - 3);
  if (number.front() == '0' ||
      !std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return {};
  }
  return std::string(number);
}

std::string NextBackupNumber(const std::vector<std::string>& numbers) {
  std::string highest = "0";
  for (const std::string& number : numbers) {
    if (Below(highest, number)) {
      highest = number;
    }
  }
  return Incremented(highest);
}

TBackupPlace PlaceAmong(const std::string& path, TBackupControl control, const std::string& suffix,
                        const std::vector<std::string>& numbers) {
  // bcExisting with no numbered backups falls back to path plus suffix.
  if (control == bcNumbered || (control == bcExisting && !numbers.empty())) {
    return {path + ".~" + NextBackupNumber(numbers) + "~", true};
  }
  return {path + suffix, false};
}

TBackupPlace NextNumberedPlace(const std::string& path, const TBackupPlace& place) {
  const std::string number = BackupNumberIn(std::string_view(place.Name).substr(path.size()));
  return {path + ".~" + Incremented(number) + "~", true};
}

bool SameFile(const TFileIdentity& one, const TFileIdentity& other) {
  if (!one.Known || !other.Known) {
    return false;
  }
  // A default Number means the system gave none, so the whole identity must match.
  const bool numbered = one.Number != decltype(one.Number){};
  return numbered ? one.Volume == other.Volume && one.Number == other.Number : one == other;
}
