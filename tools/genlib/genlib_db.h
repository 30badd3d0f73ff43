// genlib --db: drive databases as the unit leaves them after scanning and analysing drives.
#pragma once

#include "orvsys/orvint.h"

#include <string>

// The most songs one generated drive holds.
inline constexpr u32 GEN_MAX_DRIVE_SONGS = 50000;

// Returns: the songs of drive number drive (1..drives) when total songs are shared out among
// drives: equal parts, the first drives taking one more while some are left.
u32 gen_drive_songs(u32 total, u32 drives, u32 drive);

// Needs: local.db made; root an empty folder.
// Writes drive id drive under root: its database made by the schema script, its Device row and
// local Devices row (in use), n songs through the scan's song writer, each with its own cursor
// blob (0 to 4 cue cursors set), and 7 of every 10 songs analysed (a SongAnalysis row with the
// song start and end, the song row pointing at it). Tags and cursors depend on drive and n only.
// Returns: true, or false after a message.
bool gen_drive_db(const std::string &root, u32 drive, u32 n);
