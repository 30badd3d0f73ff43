// The drives of bakharness: made with the library's own schema functions, songs added as a
// drive scan would list them.
#include "bakharness.h"

#include "db/connect/db_handles.h"
#include "db/drives/db_ids.h"
#include "db/drives/db_paths.h"
#include "db/connect/db_query.h"
#include "db/schema/db_schema.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Lowercases the extension first, so "a.MP3" counts like "a.mp3"; a file with no extension gives
// an empty string and is not audio.
bool isAudio(const fs::path &file) {
    std::string ext = file.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext == ".mp3" || ext == ".wav" || ext == ".flac" || ext == ".m4a" || ext == ".aiff";
}

// Returns audio paths relative to root, keeping the leading separator: root "/d" and file
// "/d/x/a.mp3" give "/x/a.mp3". An error on opening or advancing the walk ends it with the files
// found so far.
std::vector<std::string> audioFiles(const std::string &root) {
    std::vector<std::string> files;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string rel = it->path().string().substr(root.size());
        // A prefix match on "/" plus the drive database folder; recursion into that folder is
        // switched off so its own files are never listed as songs.
        if (rel.rfind(std::string("/") + DB_DDB_FOLDER, 0) == 0) {
            it.disable_recursion_pending();
            continue;
        }
        if (it->is_regular_file() && isAudio(it->path())) files.push_back(rel);
    }
    // Sorted so that the ids the caller assigns follow path order.
    std::sort(files.begin(), files.end());
    return files;
}

// On failure it names the database and the statement on stderr, so callers only need to pass false
// on.
bool run(const std::string &db, const std::string &sql) {
    if (db_run_query(db.c_str(), sql.c_str(), nullptr, false) == DBRC_OK) return true;
    std::fprintf(stderr, "bakharness: failed on %s: %s\n", db.c_str(), sql.c_str());
    return false;
}

} // namespace

// Missing local and drive databases are created, and the Devices row is written with INSERT OR
// REPLACE, so adding the same drive number again rewrites that row. Songs are added only while the
// drive database has none. They get drive-local ids 1, 2, 3 in path order, and each is also
// written to the local database under db_make_unique_id(id, drive).
bool harness_add_drive(u32 drive, const std::string &root) {
    const std::string ldb = db_get_ldb_path();
    if (!fs::exists(ldb) && db_create_ldb() != DBRC_OK) return false;
    fs::create_directories(fs::path(root) / DB_DDB_FOLDER);
    const DbText ddbText(db_alloc_ddb_path(root.c_str()));
    const std::string ddb = ddbText.get();
    if (!fs::exists(ddb) && db_ddb_schema_create(ddb.c_str(), root.c_str()) != DBRC_OK) return false;
    const DbSqlText device(
        sqlite3_mprintf("INSERT OR REPLACE INTO Devices (id, dev_root, root_folder, name, format, "
                        "dev_id_str, status, do_analysis, "
                        "is_demo_device) VALUES (%u, %Q, %Q, 'Drive %u', 1, 'harness-%u', 5, 1, 0);",
                        drive, root.c_str(), root.c_str(), drive, drive));
    if (!run(ldb, device.get())) return false;
    u32 songs = 0;
    db_read_u32(ddb.c_str(), "SELECT count(*) FROM Songs;", &songs);
    if (songs != 0) return true;
    u32 id = 0;
    for (const std::string &rel : audioFiles(root)) {
        ++id;
        const std::string title = fs::path(rel).stem().string();
        const DbSqlText drv(sqlite3_mprintf(
            "INSERT INTO Songs (songid, file_path, title, artist, album, genre, bpm, bpm_tapped, bpm_type, "
            "playtime, "
            "file_format, bitrate, track_num, comments, release_date, art_type, album_art, error_count, "
            "is_bad, "
            "analysis_hash, regen_confirm, session, triggers, volume_adj) VALUES (%u, %Q, %Q, '~~Unknown~~', "
            "'~~Unknown~~', '~~Unknown~~', 9999.0, 9999.0, 0, 0, 'mp3', 0, 0, '', 0, 0, '', 0, 0, NULL, 0, "
            "0, "
            "zeroblob(40), 0);",
            id, rel.c_str(), title.c_str()));
        const DbSqlText loc(sqlite3_mprintf(
            "INSERT INTO Songs (songid, file_path, title, artist, album, track_num, genre, bpm, bpm_tapped, "
            "bpm_type, "
            "playtime, comments, is_analysed, session) VALUES (%u, %Q, %Q, '~~Unknown~~', '~~Unknown~~', 0, "
            "'~~Unknown~~', 9999.0, 9999.0, 0, 0, '', 0, 0);",
            db_make_unique_id(id, drive), rel.c_str(), title.c_str()));
        // A failure returns at once; songs written before it stay in both databases.
        if (!run(ddb, drv.get()) || !run(ldb, loc.get())) return false;
    }
    return true;
}

// Marks every local song unanalysed, then clears the analysis hash in the drive database of each
// drive listed in Devices.
void harness_clear_hashes() {
    const std::string ldb = db_get_ldb_path();
    run(ldb, "UPDATE Songs SET is_analysed=0;");
    DbListPtr roots(db_get_query_list(ldb.c_str(), "SELECT root_folder FROM Devices;"));
    if (!roots) return;
    for (int row = 0; row < roots->rows; ++row) {
        // Skips the first cols cells, a header row, and takes the first column of each data row:
        // with two columns, data row 0 is read at cell 2.
        const char *root = roots->results[(row + 1) * roots->cols];
        const DbText ddb(db_alloc_ddb_path(root));
        // A drive whose database path cannot be made is skipped; a failed update is printed by run
        // and the loop goes on to the next drive.
        if (ddb) run(ddb.get(), "UPDATE Songs SET analysis_hash=NULL;");
    }
}
