#include <windows.h>

#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>

#include "RunProcess_win32.h"
#include "WideText.h"

namespace {

std::wstring Utf16(const std::string& utf8) {
  return WideFromUtf8(utf8).value_or(std::wstring());
}

// One argument quoted so that the program's start-up code splits it out unchanged.
std::wstring Quoted(const std::wstring& argument) {
  std::wstring quoted = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(2 * backslashes, L'\\');
  return quoted + L"\"";
}

// Text written through the C runtime ends its lines with CR LF; the tests compare plain lines.
std::string WithPlainLineEnds(const std::string& text) {
  std::string plain;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) {
      plain += text[i];
    }
  }
  return plain;
}

void ReadAll(HANDLE pipe, std::string& sink) {
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) {
    sink.append(buffer, got);
  }
}

}  // namespace

TProcessResult RunCommandLine(std::wstring commandLine, HANDLE out, HANDLE err) {
  SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE outRead, outWrite, errRead, errWrite;
  if (!CreatePipe(&outRead, &outWrite, &inherited, 0) ||
      !CreatePipe(&errRead, &errWrite, &inherited, 0)) {
    throw std::runtime_error("CreatePipe");
  }
  SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = out != nullptr ? out : outWrite;
  startup.hStdError = err != nullptr ? err : errWrite;
  PROCESS_INFORMATION process{};
  const BOOL started = CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0,
                                      nullptr, nullptr, &startup, &process);
  CloseHandle(outWrite);
  CloseHandle(errWrite);
  TProcessResult result{-1, "", ""};
  if (started) {
    std::thread errReader([&] { ReadAll(errRead, result.Err); });
    ReadAll(outRead, result.Out);
    errReader.join();
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD exitCode = 0;
    GetExitCodeProcess(process.hProcess, &exitCode);
    result.ExitCode = static_cast<int>(exitCode);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  CloseHandle(outRead);
  CloseHandle(errRead);
  return result;
}

TProcessResult RunProcessAsWritten(const std::vector<std::string>& command, HANDLE out,
                                   HANDLE err) {
  std::wstring commandLine;
  for (const auto& argument : command) {
    commandLine += (commandLine.empty() ? L"" : L" ") + Quoted(Utf16(argument));
  }
  return RunCommandLine(commandLine, out, err);
}

TStartedProcess::TStartedProcess(const std::vector<std::string>& command,
                                 const std::wstring& output) {
  SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const HANDLE out = CreateFileW(output.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherited,
                                 CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (out == INVALID_HANDLE_VALUE) {
    throw std::runtime_error("no output file");
  }
  std::wstring commandLine;
  for (const auto& argument : command) {
    commandLine += (commandLine.empty() ? L"" : L" ") + Quoted(Utf16(argument));
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = out;
  startup.hStdError = out;
  PROCESS_INFORMATION process{};
  const BOOL started = CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0,
                                      nullptr, nullptr, &startup, &process);
  CloseHandle(out);
  if (!started) {
    throw std::runtime_error("the program does not start");
  }
  CloseHandle(process.hThread);
  process_ = process.hProcess;
}

TStartedProcess::~TStartedProcess() {
  Kill();
  CloseHandle(process_);
}

bool TStartedProcess::WaitUntil(const std::function<bool()>& ready) {
  // A program that neither gets ready nor ends within a minute counts as ended: its exit code
  // then says that it still runs.
  for (int wait = 0; wait < 6000; ++wait) {
    if (ready()) {
      return true;
    }
    if (WaitForSingleObject(process_, 10) == WAIT_OBJECT_0) {
      return ready();
    }
  }
  return false;
}

void TStartedProcess::Kill() {
  if (WaitForSingleObject(process_, 0) != WAIT_OBJECT_0) {
    TerminateProcess(process_, 9);
    WaitForSingleObject(process_, INFINITE);
  }
}

int TStartedProcess::ExitCode() const {
  DWORD code = 0;
  GetExitCodeProcess(process_, &code);
  return static_cast<int>(code);
}

// Windows has no administrator's override of a read-only file, so an ordinary user and the
// tester run the program alike.
TProcessResult RunProcess(const std::vector<std::string>& command, bool) {
  TProcessResult result = RunProcessAsWritten(command);
  result.Out = WithPlainLineEnds(result.Out);
  result.Err = WithPlainLineEnds(result.Err);
  return result;
}

// The converter inherits this process's environment, changed for the while it starts.
TProcessResult RunProcessWith(const std::vector<std::string>& command,
                              const std::vector<std::string>& environment) {
  std::vector<std::pair<std::wstring, std::optional<std::wstring>>> saved;
  for (const std::string& change : environment) {
    const std::size_t equals = change.find('=');
    const std::wstring name = Utf16(change.substr(0, equals));
    std::optional<std::wstring> before;
    wchar_t value[4096];
    if (const DWORD length = GetEnvironmentVariableW(name.c_str(), value, 4096);
        length > 0 && length < 4096) {
      before = std::wstring(value, length);
    }
    saved.emplace_back(name, before);
    SetEnvironmentVariableW(name.c_str(), equals == std::string::npos
                                              ? nullptr
                                              : Utf16(change.substr(equals + 1)).c_str());
  }
  TProcessResult result = RunProcess(command);
  for (const auto& [name, before] : saved) {
    SetEnvironmentVariableW(name.c_str(), before ? before->c_str() : nullptr);
  }
  return result;
}

const bool DryRunKeepsFolderTimes = false;
const bool TableHasSymbolicLinks = false;
