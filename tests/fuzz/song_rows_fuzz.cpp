// Takes any bytes as the stored values of one song and its analysis on a drive (file path, cover
// type and path, hash, tempo type, the trig and triggers blobs, split at 0xFF bytes): the
// records read back never name a file outside the drive nor one from a hash that is not 32 hex
// digits, and the cursor reads and writes end with a result code.
#include "db/connect/db_connection.h"
#include "fuzz_scratch.h"
#include "db/drives/db_cursors.h"
#include "db/drives/db_ids.h"
#include "db/drives/db_paths.h"
#include "db/connect/db_query.h"
#include "db/schema/db_schema.h"
#include "db/records/db_song_read.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The drive's id: it goes into the Devices row and, joined with song id 1 by db_make_unique_id,
// gives the id every read below uses.
constexpr u32 kDrive = 300;

// Aborting makes libFuzzer report the input as a crash.
void check(bool ok) {
    if (!ok) std::abort();
}

// The scratch folder, the drive folder inside it, and the path of that drive's database.
struct Place {
    fs::path dir;
    std::string root;
    std::string ddb;
};

// Built once per process: the environment is set before the registry starts, the library database
// is checked, the drive's schema is created, and the drive is then registered in Devices so that
// reads can find its root.
const Place &place() {
    static const Place p = [] {
        const std::string pattern = fuzzscratch::folder((fs::temp_directory_path() / "orvfuzz").c_str());
        Place made{pattern, pattern + "/drive", {}};
        fs::create_directories(made.dir / "drive" / DB_DDB_FOLDER);
        char *ddb = db_alloc_ddb_path(made.root.c_str());
        made.ddb = ddb;
        std::free(ddb);
        setenv("DECKHOST_APP_DIR", made.dir.c_str(), 1);
        setenv("DECKHOST_RESOURCE_DIR", ORV_SOURCE_DIR "/resources", 1);
        db_connection_registry_init();
        check(freopen("/dev/null", "w", stdout) != nullptr);
        check(db_check_ldb_version() == DBRC_OK);
        check(db_ddb_schema_create(made.ddb.c_str(), made.root.c_str()) == DBRC_OK);
        sqlite3 *con = nullptr;
        check(db_open_connection(db_get_ldb_path().c_str(), &con) == DBRC_OK);
        char *sql = sqlite3_mprintf("INSERT INTO Devices (id, dev_root, root_folder, name, status) VALUES (%u, '%q', "
                                    "'%q', 'Fuzz', 5);",
                                    kDrive, made.root.c_str(), made.root.c_str());
        check(db_run_query_on_con(con, sql, nullptr, false) == DBRC_OK);
        sqlite3_free(sql);
        db_close_connection(con);
        return made;
    }();
    return p;
}

// Splits at each 0xFF, then pads with empty strings or drops to exactly six fields; "a", 0xFF, "b"
// gives {"a", "b", "", "", "", ""}.
std::vector<std::string> fields(const uint8_t *data, size_t size) {
    std::vector<std::string> out(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0xFF)
            out.emplace_back();
        else
            out.back() += static_cast<char>(data[i]);
    }
    out.resize(6);
    return out;
}

// The path must begin with the drive root's bytes, and the rest must pass db_is_contained_path.
bool under(const char *path, const std::string &root) {
    return std::strncmp(path, root.c_str(), root.size()) == 0 && db_is_contained_path(path + root.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const Place &p = place();
    const std::vector<std::string> f = fields(data, size);
    sqlite3 *con = nullptr;
    check(db_open_connection(p.ddb.c_str(), &con) == DBRC_OK);
    // Both tables are emptied on each run, so song id 1 holds only this input's values.
    check(db_run_query_on_con(con, "DELETE FROM Songs; DELETE FROM SongAnalysis;", nullptr, false) == DBRC_OK);
    sqlite3_stmt *song = nullptr;
    check(sqlite3_prepare_v2(con, "INSERT INTO Songs (songid, file_path, art_type, album_art, analysis_hash, bpm_type, "
                                  "triggers) VALUES (1, ?1, ?2, ?3, ?4, ?5, ?6);",
                             -1, &song, nullptr) == SQLITE_OK);
    sqlite3_bind_text(song, 1, f[0].data(), static_cast<int>(f[0].size()), SQLITE_STATIC);
    // The first byte of field 1 is the cover type and its second is the tempo type, each read as a
    // signed char; a missing byte gives 0.
    sqlite3_bind_int64(song, 2, f[1].empty() ? 0 : static_cast<signed char>(f[1][0]));
    sqlite3_bind_text(song, 3, f[2].data(), static_cast<int>(f[2].size()), SQLITE_STATIC);
    sqlite3_bind_text(song, 4, f[3].data(), static_cast<int>(f[3].size()), SQLITE_STATIC);
    sqlite3_bind_int64(song, 5, f[1].size() > 1 ? static_cast<signed char>(f[1][1]) : 0);
    sqlite3_bind_blob(song, 6, f[5].data(), static_cast<int>(f[5].size()), SQLITE_STATIC);
    // The step's result is not checked: a row the schema refuses is simply absent, and the reads
    // below must then return nothing.
    sqlite3_step(song);
    sqlite3_finalize(song);
    sqlite3_stmt *analysis = nullptr;
    check(sqlite3_prepare_v2(con, "INSERT INTO SongAnalysis (hash, trig) VALUES (?1, ?2);", -1, &analysis, nullptr) ==
          SQLITE_OK);
    sqlite3_bind_text(analysis, 1, f[3].data(), static_cast<int>(f[3].size()), SQLITE_STATIC);
    sqlite3_bind_blob(analysis, 2, f[4].data(), static_cast<int>(f[4].size()), SQLITE_STATIC);
    sqlite3_step(analysis);
    sqlite3_finalize(analysis);
    db_close_connection(con);

    const u32 id = db_make_unique_id(1, kDrive);
    if (DbSongRec *rec = db_get_ddb_song_rec(id)) {
        check(under(rec->filepath, p.root));
        check(rec->art_type == DB_ALBUM_ART_NONE || under(rec->artpath, p.root));
        check(rec->bpm_type >= BPM_NotAn_NoTag && rec->bpm_type <= BPM_Type_NotValid);
        // A hash with an inner zero is cut short by c_str, so the check holds only when the C
        // string is the whole field.
        check(rec->is_analysed == db_is_valid_hash(f[3].c_str()) || f[3].size() != std::strlen(f[3].c_str()));
        db_free_song_rec(rec);
    }
    if (DbAnalysisRec *rec = db_get_analysis_rec(id)) {
        check(db_is_valid_hash(rec->hash));
        check(under(rec->beatgrid_path, p.root) && under(rec->jt_path, p.root) && under(rec->wave_file_path, p.root));
        db_free_analysis_rec(rec);
    }
    // These reads and writes check no values; they must only return, and leave no connection open.
    u32 cursors[8] = {}, gain = 0, one = 0;
    db_get_all_cursors(cursors, &gain, id);
    for (u32 index = 0; index < 11; ++index) db_get_cursor(&one, index, id);
    u32 value = 5;
    db_set_cursor(&value, 9, id);
    value = 6;
    db_set_cursor(&value, 2, id);
    // A registry of zero means each connection that the reads and writes opened was closed again.
    check(db_connection_registry_size() == 0);
    return 0;
}
