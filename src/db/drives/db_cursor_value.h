// The stored form of a cursor: 0 and 0xFFFFFFFF trade places between a caller's value and the
// stored one, so that a zero-filled blob reads as every cursor unset (0xFFFFFFFF). The blobs
// hold the values little-endian whatever the build.
#pragma once

#include "orvsys/orvint.h"

#include <cstddef>

inline constexpr u32 DB_CURSOR_UNSET = 0xFFFFFFFF;
inline constexpr std::size_t DB_CURSOR_BLOB_SIZE = 40; // ten cursors

// Returns: value with 0 and 0xFFFFFFFF exchanged; every other value unchanged.
constexpr u32 db_verify_cursor_value(u32 value) {
    return value == 0 ? DB_CURSOR_UNSET : value == DB_CURSOR_UNSET ? 0 : value;
}

inline u32 db_cursor_load(const unsigned char *bytes) {
    return static_cast<u32>(bytes[0]) | static_cast<u32>(bytes[1]) << 8 | static_cast<u32>(bytes[2]) << 16 |
           static_cast<u32>(bytes[3]) << 24;
}

inline void db_cursor_store(unsigned char *bytes, u32 value) {
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<unsigned char>(value >> (8 * i));
}
