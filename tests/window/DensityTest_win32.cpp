#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

// The window on screens of higher density: the system's density is set to each in turn, and the
// window's own test of what it shows at the system's density runs in a program started then.
// The density is the wine prefix's, read by each program as it starts; so this test runs alone.
namespace {

const wchar_t* const desktopKey = L"Control Panel\\Desktop";
const wchar_t* const densityValue = L"LogPixels";

// The system's density set to dpi for as long as it lives, then as it was.
class TSystemDensity {
 public:
  explicit TSystemDensity(DWORD dpi) {
    RegCreateKeyExW(HKEY_CURRENT_USER, desktopKey, 0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE,
                    nullptr, &key_, nullptr);
    DWORD size = sizeof old_;
    hadOld_ = RegQueryValueExW(key_, densityValue, nullptr, nullptr, reinterpret_cast<BYTE*>(&old_),
                               &size) == ERROR_SUCCESS;
    Set(dpi);
  }
  ~TSystemDensity() {
    if (hadOld_) {
      Set(old_);
    } else {
      RegDeleteValueW(key_, densityValue);
    }
    RegCloseKey(key_);
  }
  TSystemDensity(const TSystemDensity&) = delete;
  TSystemDensity& operator=(const TSystemDensity&) = delete;

 private:
  void Set(DWORD dpi) {
    RegSetValueExW(key_, densityValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dpi),
                   sizeof dpi);
  }

  HKEY key_ = nullptr;
  DWORD old_ = 0;
  bool hadOld_ = false;
};

// Runs the window tests that filter names, beside this program, with the density they should
// find; gives their exit code, and in report what they say they ran. Their output goes where
// this program's does.
DWORD RunWindowTests(const std::wstring& filter, DWORD dpi, std::string& report) {
  wchar_t self[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring program = self;
  const std::wstring folder = program.substr(0, program.find_last_of(L"\\/") + 1);
  program = folder + L"window_tests.exe";
  const std::wstring reportPath = folder + L"window_density_report.xml";
  DeleteFileW(reportPath.c_str());
  std::wstring command =
      L"\"" + program + L"\" --gtest_filter=" + filter + L" --gtest_output=xml:" + reportPath;
  SetEnvironmentVariableW(L"QUILLBRAND_EXPECTED_DPI", std::to_wstring(dpi).c_str());
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process)) {
    return GetLastError();
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  SetEnvironmentVariableW(L"QUILLBRAND_EXPECTED_DPI", nullptr);
  std::ifstream file(std::filesystem::path(reportPath), std::ios::binary);
  report.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  return code;
}

TEST(WindowDensity, TextLayoutAndOpenDialogAt144And192Dpi) {
  for (const DWORD dpi : {144u, 192u}) {
    const TSystemDensity density(dpi);
    std::string report;
    EXPECT_EQ(
        RunWindowTests(L"WindowTest.ScalesTextLayoutAndOpenDialogToTheSystemsDensity", dpi, report),
        0u)
        << dpi << " dpi";
    // A filter that names no test would pass without running one.
    EXPECT_NE(report.find(" tests=\"1\" failures=\"0\""), std::string::npos)
        << dpi << " dpi: " << report;
  }
}

}  // namespace
