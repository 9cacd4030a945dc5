#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

using TSha256 = std::array<std::uint8_t, 32>;

// The SHA-256 digest of bytes (FIPS 180-4).
TSha256 Sha256(std::span<const std::uint8_t> bytes);

// The digest in lower-case hexadecimal, 64 characters.
std::string HexOf(const TSha256& digest);
