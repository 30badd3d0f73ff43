// The settings store: one Config row per SettingCode in the local database (value, default,
// minimum, maximum), the DJ name in row 1, the current theme's folder, and the drives' free
// space and lists.
#pragma once

#include "db/browse/db_list.h"
#include "db/connect/db_rtn.h"
#include "orvsys/orvint.h"

#include <cstddef>

// A setting that cannot be read (no row, no database) reads as this.
inline constexpr u32 DB_SETTING_UNREAD = 0xFFFF;

// The DJ name is stored in at most 19 bytes, so that it and its zero fit the readers' buffers.
inline constexpr std::size_t DB_DJ_NAME_SIZE = 20;

// Returns: the setting's value; 0xFFFF when it cannot be read.
u32 db_get_setting(u32 code);

// Stores value when the setting's row exists and value lies within its minimum and maximum;
// otherwise prints "DB: Error - Attempt to set setting <code> to invalid value <value>", stores
// nothing and returns 0. Returns: the update's mapped result; the open's failure.
int db_save_setting(u16 code, s32 value);

// Copies the stored DJ name into buffer (DB_DJ_NAME_SIZE bytes); a name that does not fit
// reads as empty. Returns: 0.
dbRtnCode db_get_dj_name(char *buffer);

// Stores name, cut to 19 bytes at a UTF-8 character boundary. Returns: the mapped result
// (-9 for a null name).
dbRtnCode db_set_dj_name(const char *name);

// Returns: a new string (free it) with the folder of the current theme (setting 4); null when
// none is found.
char *db_get_theme_path();

// Returns: null: no theme list is offered.
DbList *db_get_theme_list();

// Returns: the number of drives whose status is not 0, demo drives only with include_demo.
u32 db_get_active_dev_count(u32 include_demo);

// Stores the free MiB, minutes and percent of a drive whose status is not 0.
// Returns: the mapped result (1 when the drive is not connected).
dbRtnCode db_update_free_space(u32 dev_id);

// Refreshes the free space of every connected drive.
void db_update_devices_free_space();

// New lists (db_free_list) of at most 10 connected drives that are not demo content, columns
// ListID, ListSort (the name) and free MiB by name / minutes by id / status by id; null when
// the local database cannot be opened. db_get_dev_list takes two arguments it does not use.
DbList *db_get_dev_list_with_space();
DbList *db_get_dev_list_with_time();
DbList *db_get_dev_list(DbList *list = nullptr, const void *include_unconnected = nullptr);
