// Tapped and edited tempos, stored by direct call from the controls' thread.
#pragma once

#include "db/connect/db_rtn.h"
#include "orvsys/orvint.h"
#include "sys/msg/msgvocab.h"

// Stores the tempo and its type in the song's drive database, then, when that took it, in the
// local database (two stores, each whole under a cut), then broadcasts mRefreshData with the
// song id. *drive_refused (when given) says whether the first store, the drive's, failed.
// Returns: the first failure, else 0.
dbRtnCode db_set_tapped_bpm(u32 song_id, float bpm, bpmType type, bool *drive_refused = nullptr);
