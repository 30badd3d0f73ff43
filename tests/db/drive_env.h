// A library with drives: a local database made by the library, and drive folders whose
// databases the library made, each with its local Devices row. Songs go into a drive database
// (and, when asked, into the local one under their global id).
#pragma once

#include "db/drives/db_ids.h"
#include "db/drives/db_paths.h"
#include "db/schema/db_schema.h"
#include "library_env.h"

#include <filesystem>
#include <string>

namespace dbtest {

struct SongRow {
    explicit SongRow(u32 id, std::string file = "/Music/a.mp3") : local_id(id), path(std::move(file)) {}
    u32 local_id;
    std::string path;
    std::string title = "Title";
    std::string artist = "Artist";
    std::string hash;    // empty: NULL
    std::string extra;   // more "column=value" pairs for the drive row, SQL
};

class DriveEnv : public LibraryEnv {
  protected:
    void SetUp() override {
        LibraryEnv::SetUp();
        Output quiet;
        ASSERT_EQ(db_create_ldb(), DBRC_OK);
    }

    std::filesystem::path rootOf(u32 drive) const { return dir.path() / ("drive" + std::to_string(drive)); }
    std::string ddbOf(u32 drive) const { return (rootOf(drive) / "Quilo4_Database" / "Korvel_DJ_DB.db").string(); }

    // Makes the drive's folder, its database and its local row (status 5, root and mount point
    // the folder).
    void addDrive(u32 drive, const std::string &name = "", int status = 5) const {
        std::filesystem::create_directories(rootOf(drive) / "Quilo4_Database");
        {
            Output quiet;
            ASSERT_EQ(db_ddb_schema_create(ddbOf(drive).c_str(), rootOf(drive).c_str()), DBRC_OK);
        }
        const std::string root = rootOf(drive).string();
        const std::string label = name.empty() ? "Drive " + std::to_string(drive) : name;
        ASSERT_EQ(Connection(ldbPath()).exec("INSERT INTO Devices (id, dev_root, root_folder, name, format, dev_id_str, "
                                             "status, do_analysis, is_demo_device) VALUES (" +
                                             std::to_string(drive) + ", '" + root + "', '" + root + "', '" + label +
                                             "', 1, 'uuid-" + std::to_string(drive) + "', " + std::to_string(status) +
                                             ", 1, 0);"),
                  SQLITE_OK);
    }

    // Adds a song to the drive database; with local, also to the local database.
    void addSong(u32 drive, const SongRow &s, bool local = true) const {
        const std::string hash = s.hash.empty() ? "NULL" : "'" + s.hash + "'";
        std::string sql = "INSERT INTO Songs (songid, file_path, title, artist, album, genre, bpm, bpm_tapped, bpm_type, "
                          "playtime, file_format, bitrate, track_num, comments, release_date, art_type, album_art, "
                          "error_count, is_bad, analysis_hash, regen_confirm, session, triggers, volume_adj) VALUES (" +
                          std::to_string(s.local_id) + ", '" + s.path + "', '" + s.title + "', '" + s.artist +
                          "', 'Album', 'Genre', 120.5, 121.0, 3, 200000, 'mp3', 320, 7, 'Comment', 1999, 0, '', 0, "
                          "0, " +
                          hash + ", 0, 0, zeroblob(40), 90);";
        ASSERT_EQ(Connection(ddbOf(drive)).exec(sql), SQLITE_OK) << sql;
        if (!s.extra.empty()) {
            ASSERT_EQ(Connection(ddbOf(drive)).exec("UPDATE Songs SET " + s.extra +
                                                    " WHERE songid=" + std::to_string(s.local_id) + ";"),
                      SQLITE_OK);
        }
        if (!local) return;
        ASSERT_EQ(Connection(ldbPath()).exec(
                      "INSERT INTO Songs (songid, file_path, title, artist, album, track_num, genre, bpm, bpm_tapped, "
                      "bpm_type, playtime, comments, is_analysed, session) VALUES (" +
                      std::to_string(db_make_unique_id(s.local_id, drive)) + ", '" + s.path + "', '" + s.title +
                      "', '" + s.artist + "', 'Album', 7, 'Genre', 120.5, 121.0, 3, 200000, 'Comment', 0, 0);"),
                  SQLITE_OK);
    }

    // Adds an analysis row for hash with the given trig blob (SQL expression).
    void addAnalysis(u32 drive, const std::string &hash, const std::string &trig = "zeroblob(40)") const {
        ASSERT_EQ(Connection(ddbOf(drive)).exec("INSERT INTO SongAnalysis (hash, type, bpm_avg, playtime, bitrate_avg, "
                                                "peak_amplitude, radio_gain_adj, audiophile_gain, ref_gain, trig) "
                                                "VALUES ('" +
                                                hash + "', 2, 128.0, 180000, 256, 30000, -5, -6, -7, " + trig + ");"),
                  SQLITE_OK);
    }

    std::vector<std::string> onDrive(u32 drive, const std::string &sql) const { return Connection(ddbOf(drive)).column(sql); }
    std::vector<std::string> onLocal(const std::string &sql) const { return Connection(ldbPath()).column(sql); }
};

inline constexpr char kHash[] = "0123456789abcdef0123456789abcdef";

} // namespace dbtest
