// The analysis record as the analysis program posts it on "/bak_analysis": 112 bytes in the
// unit's little-endian layout, read field by field, so that nothing of another process's
// memory (its private slot) is ever taken for ours.
#pragma once

#include "songanalysis/songanalysis.h"

#include <cstddef>
#include <span>

inline constexpr std::size_t BAK_RECORD_SIZE = 112;

// Returns: true with *record holding the fields the library stores (every other field 0, no
// private part); false when bytes is not exactly one record long.
bool bak_parse_record(std::span<const unsigned char> bytes, songanalysis_struct *record);
