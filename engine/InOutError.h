#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

// The exception of every failed file operation: a Windows-style error code and its text.
class EInOutError : public std::runtime_error {
 public:
  explicit EInOutError(std::int32_t code);
  EInOutError(std::int32_t code, const std::string& message);

  std::int32_t ErrorCode;
};

// The Windows codes that the file layers of both systems raise, by name.
inline constexpr std::int32_t ioErrorFileNotFound = 2;
inline constexpr std::int32_t ioErrorPathNotFound = 3;
inline constexpr std::int32_t ioErrorTooManyOpenFiles = 4;
inline constexpr std::int32_t ioErrorAccessDenied = 5;
inline constexpr std::int32_t ioErrorInvalidHandle = 6;
inline constexpr std::int32_t ioErrorNotEnoughMemory = 8;
inline constexpr std::int32_t ioErrorNotSameDevice = 17;
inline constexpr std::int32_t ioErrorDeviceFailure = 31;
inline constexpr std::int32_t ioErrorSharingViolation = 32;
inline constexpr std::int32_t ioErrorLockViolation = 33;
inline constexpr std::int32_t ioErrorFileExists = 80;
inline constexpr std::int32_t ioErrorDiskFull = 112;
inline constexpr std::int32_t ioErrorAlreadyExists = 183;
inline constexpr std::int32_t ioErrorDirectory = 267;  // a folder's name is taken by a file

// Codes of the file layer itself, beside the operating system's.
inline constexpr std::int32_t ioErrorReadBeyondEnd = 100;
inline constexpr std::int32_t ioErrorShortWrite = 101;
inline constexpr std::int32_t ioErrorInvalidNumericInput = 106;
inline constexpr std::int32_t ioErrorFileTooLarge = 223;
// The file to be saved is no longer the one that was loaded.
inline constexpr std::int32_t ioErrorFileChanged = 224;
// Writing the file would part it from its other names, which would keep the old content.
inline constexpr std::int32_t ioErrorLinksWouldPart = 225;

// The message text that belongs to an error code.
std::string InOutErrorMessage(std::int32_t code);

// A message as an error box shows it: a full stop is added when its last byte sorts after ".".
std::string ErrorBoxText(const std::string& message);
