// Tapped and edited tempos, stored by direct call from the controls' thread.
#pragma once

#include "db/connect/db_rtn.h"
#include "orvsys/orvint.h"
#include "sys/msg/msgvocab.h"

// Stores the tempo and its type in the local and the drive database in one transaction, then
// broadcasts mRefreshData with the song id.
dbRtnCode db_set_tapped_bpm(u32 song_id, float bpm, bpmType type);
