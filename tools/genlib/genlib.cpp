// genlib: writes a deterministic library of generated songs through the library's writers:
// one drive database under APPDIR/genlib-drive (drive 1) and its songs in APPDIR/local.db, as a
// drive's merge leaves them; or several drive databases, merged by the library on request.
#include "genlib_db.h"
#include "genlib_files.h"
#include "genlib_tags.h"

#include "db/connect/db_connection.h"
#include "db/drives/db_devices.h"
#include "db/connect/db_fs.h"
#include "db/connect/db_handles.h"
#include "db/drives/db_load.h"
#include "db/drives/db_paths.h"
#include "db/connect/db_query.h"
#include "db/records/db_records.h"
#include "db/schema/db_schema.h"
#include "db/drives/db_setup_stmts.h"
#include "db/connect/db_transaction.h"
#include "db/records/db_writers.h"

#include <charconv>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Drive id; a song copied into local.db gets the id (kDrive<<22)+songid, so drive 1's song 1
// becomes 4194305.
constexpr u32 kDrive = 1;
// Fixed seed, so the same N always generates the same tags.
constexpr u64 kSeed = 20261211;
// Songs copied into the local database by one statement.
constexpr u32 kCopyBatch = 1000;

// Returns exit status 2 for every usage error.
int usage() {
    fprintf(stderr, "usage: genlib --ldb N [APPDIR] [--extras] [--demo] | genlib --files N DIR [TEMPLATEDIR]\n"
                    "       genlib --db N --drives K [APPDIR] [--merge]\n"
                    "  Makes APPDIR/local.db (APPDIR: DECKHOST_APP_DIR) with N generated songs of drive 1, whose\n"
                    "  database lies in APPDIR/genlib-drive. The same N always gives the same library.\n"
                    "  --extras adds two bad songs, three playlists (12, 3 and 0 songs), a play queue of six\n"
                    "  entries (ids 101 to 106) of which the first two are played and the third plays, the\n"
                    "  last three songs marked as recorded sessions, and three videos. --demo makes the drive a\n"
                    "  demo drive, which nothing is saved to.\n"
                    "  --files writes a drive of N tagged song files and more under DIR, copied from the\n"
                    "  templates of make_templates.sh (TEMPLATEDIR: GENLIB_TEMPLATES), with the counts a scan\n"
                    "  should find in DIR/genlib-manifest.txt.\n"
                    "  --db writes K drive databases (drive ids 1..K, in APPDIR/genlib-drive-1..K) sharing N\n"
                    "  songs, at most 50,000 a drive, each song with cue cursors and 7 in 10 analysed, and a\n"
                    "  local.db that lists the drives; --merge merges each into local.db as the unit does.\n");
    return 2;
}

// Returns false so callers can chain it, as in "ok = x || fail(...)" or "return fail(...), 1".
bool fail(const char *what, int code) {
    fprintf(stderr, "genlib: %s failed (%d)\n", what, code);
    return false;
}

// Writes n songs into the drive database through the scan's song writer.
bool writeDriveSongs(const std::string &root, u32 n, u32 bad) {
    // Path of the drive database under root, the one main has already created with its schema and
    // Device row.
    const DbText ddbPath(db_alloc_ddb_path(root.c_str()));
    sqlite3 *con = nullptr;
    dbRtnCode result = db_open_connection(ddbPath.get(), &con);
    if (result != DBRC_OK) return fail("opening the drive database", result);
    DbSetupStmts dss{};
    // If preparing fails, ok stays false and the song loop never runs, but the statements are
    // still finalized below.
    bool ok = (result = db_setup_stmts_prepare(&dss, con, 1)) == DBRC_OK || fail("preparing", result);
    {
        // All songs go into one transaction, committed only when every insert succeeded.
        DbTransaction transaction(con);
        GenRandom random(kSeed);
        // Songs 1..n are the good ones and n+1..n+bad the bad ones; tags are generated against the
        // combined total.
        for (u32 i = 0; ok && i < n + bad; ++i) {
            GenTags tags = gen_song_tags(random, i, n + bad);
            // One folder per hundred songs: i=250 gives Music/2/song250.mp3.
            const std::string path = root + "/Music/" + std::to_string(i / 100) + "/song" + std::to_string(i) + ".mp3";
            DbSongRec song{};
            // Ids run 1..n+bad; the bad-song update and the copy below rely on this numbering.
            song.songID = i + 1;
            song.filepath = const_cast<char *>(path.c_str());
            song.title = tags.title.data();
            song.artist = tags.artist.data();
            song.album = tags.album.data();
            song.genre = tags.genre.data();
            song.comments = tags.comments.data();
            song.format = const_cast<char *>("mp3");
            song.bpm = tags.bpm;
            song.tapped_bpm = tags.bpm;
            song.bpm_type = static_cast<bpmType>(tags.bpm_type);
            song.playtime = tags.playtime;
            song.trackNum = tags.track;
            song.year = tags.year;
            song.bitrate = 320;
            // A distinct modification time per song.
            song.m_time = 1700000000 + i;
            const int added = db_run_add_ddb_song_stmt(con, dss.song_insert_stmt, dss.song_modified_stmt, root.c_str(),
                                                       root.c_str(), &song, false, 1);
            // The song writer reports success as 0; anything else is passed to fail as the code.
            ok = added == 0 || fail("adding a song", added);
        }
        if (ok && (result = transaction.commit()) != DBRC_OK) ok = fail("committing the songs", result);
    }
    // Finalized only after the transaction's scope has closed.
    db_setup_stmts_finalize(&dss);
    // The last songs written are the bad ones: the scan keeps them on the drive, out of the list.
    if (ok && bad > 0) {
        // Every id above n is one of the bad ones added last.
        const DbSqlText mark(
            sqlite3_mprintf("UPDATE Songs SET is_bad=1, error_text='Unsupported format' WHERE songid > %u;", n));
        if ((result = db_run_query_on_con(con, mark.get(), root.c_str(), false)) != DBRC_OK)
            ok = fail("marking the bad songs", result);
    }
    // The drive's songs into the local database, in batches as its merge copies them: every
    // statement on a drive connection is bounded in processor time, and 20,000 songs in one
    // (the local database's search triggers included) passed the bound on a loaded machine.
    if (ok && (result = db_attach_local_db(con, root.c_str())) != DBRC_OK) ok = fail("attaching local.db", result);
    // The copy is one transaction split into statements of at most kCopyBatch songs each.
    if (ok) {
        DbTransaction transaction(con);
        if ((result = transaction.began()) != DBRC_OK) ok = fail("beginning the copy", result);
        // With n=2500 the ranges are 1..1000, 1001..2000 and 2001..3000; the last one simply
        // matches fewer rows. Bad songs are excluded by is_bad=0 even when a range reaches them.
        // With n at most 0x3FFFFF, first+kCopyBatch-1 cannot wrap.
        for (u32 first = 1; ok && first <= n; first += kCopyBatch) {
            // An analysis hash that is present and non-empty becomes is_analysed=1.
            const DbSqlText copy(sqlite3_mprintf(
                "INSERT INTO ldb.Songs (songid, file_path, title, artist, album, track_num, genre, bpm, bpm_tapped, "
                "bpm_type, playtime, comments, is_analysed, session) SELECT ((%u<<22)+songid), file_path, title, "
                "artist, album, track_num, genre, bpm, bpm_tapped, bpm_type, playtime, comments, (analysis_hash "
                "NOTNULL AND analysis_hash != ''), session FROM Songs WHERE is_bad=0 AND songid BETWEEN %u AND %u;",
                kDrive, first, first + kCopyBatch - 1));
            if ((result = db_run_query_on_con(con, copy.get(), root.c_str(), false)) != DBRC_OK)
                ok = fail("copying the songs", result);
        }
        if (ok && (result = transaction.commit()) != DBRC_OK) ok = fail("committing the copy", result);
    }
    // Closed on every path, success or not.
    db_close_connection(con);
    return ok;
}

// Playlists, a play queue part played, sessions and videos in local.db, as a merge and a
// session of use leave them.
bool writeExtras(u32 n) {
    // Songs copied from drive 1 span ids first..last in local.db, from 4194305 to 4194304+n.
    const u32 first = (kDrive << 22) + 1;
    const u32 last = first + n - 1;
    const u32 plist = (kDrive << 22) + 1;
    std::string sql = "BEGIN;";
    // Playlist ids share the drive's base; the third playlist is left without songs.
    sql += "INSERT INTO Playlists (id, file_path, title, modified, modified_u32) VALUES (" + std::to_string(plist) +
           ", '/Playlists/Warm up.m3u', 'Warm up', '2026-01-05', 1767571200), (" + std::to_string(plist + 1) +
           ", '/Playlists/Peak.m3u', 'Peak', '2026-02-11', 1770768000), (" + std::to_string(plist + 2) +
           ", '/Playlists/Empty.m3u', 'Empty', '2026-03-01', 1772323200);";
    // The first up to twelve songs go into the first playlist, in order.
    for (u32 i = 0; i < 12 && i < n; ++i)
        sql += "INSERT INTO ListSongs (plistid, songid, song_order) VALUES (" + std::to_string(plist) + ", " +
               std::to_string(first + i) + ", " + std::to_string(i + 1) + ");";
    // The second playlist holds the last three songs in reverse: last, last-1, last-2.
    for (u32 i = 0; i < 3 && i < n; ++i)
        sql += "INSERT INTO ListSongs (plistid, songid, song_order) VALUES (" + std::to_string(plist + 1) + ", " +
               std::to_string(last - i) + ", " + std::to_string(i + 1) + ");";
    // Queue entries take song offsets (i*7)%n: with n=10 that gives 0, 7, 4, 1, 8, 5, and with n=1
    // every entry is the same song.
    constexpr int kStates[6] = {DB_PS_PLAYED,     DB_PS_PLAYED,     DB_PS_PLAYING,
                                DB_PS_NOT_LOADED, DB_PS_NOT_LOADED, DB_PS_NOT_LOADED};
    // Entry ids 101.. apart from the positions 1..: a test must tell an entry from its place.
    for (u32 i = 0; i < 6 && i < n; ++i)
        sql += "INSERT INTO RBox (id, sort_order, songid, play_state) VALUES (" + std::to_string(101 + i) + ", " +
               std::to_string(i + 1) + ", " + std::to_string(first + (i * 7) % n) + ", " +
               std::to_string(kStates[i]) + ");";
    // Marks the ids after last-3, that is the final three songs.
    sql += "UPDATE Songs SET session=1 WHERE songid > " + std::to_string(last > 3 ? last - 3 : 0) + ";";
    // The third video has an empty path.
    sql += "INSERT INTO Videos (id, file_path) VALUES (1, '/videos/demo one.mp4'), (2, '/videos/demo two.mp4'), "
           "(3, '');";
    // The whole script, from BEGIN to COMMIT, runs through one query call, so it is applied as one
    // transaction.
    sql += "COMMIT;";
    sqlite3 *con = nullptr;
    dbRtnCode result = db_open_connection(db_get_ldb_path().c_str(), &con);
    if (result != DBRC_OK) return fail("opening local.db", result);
    result = db_run_query_on_con(con, sql.c_str(), db_get_ldb_path().c_str(), false);
    db_close_connection(con);
    return result == DBRC_OK || fail("writing the playlists, queue, sessions and videos", result);
}

// Returns: true when text is a whole number in 1..max, stored in *value.
bool parseCount(const char *text, u32 max, u32 *value) {
    const char *end = text + std::strlen(text);
    return std::from_chars(text, end, *value).ptr == end && *value > 0 && *value <= max;
}

// Removes local.db with its companions and the folders under app named by roots.
void clearLibrary(const std::string &app, const std::vector<std::string> &roots) {
    // Errors are ignored, so a missing file or folder is not a failure.
    std::error_code ignored;
    std::filesystem::remove(db_get_ldb_path(), ignored);
    for (const char *suffix : DB_COMPANION_SUFFIXES)
        std::filesystem::remove(db_get_ldb_path() + suffix, ignored);
    for (const std::string &root : roots) std::filesystem::remove_all(app + "/" + root, ignored);
}

// Derived by dropping the trailing "/local.db" from the local database path.
std::string appDir() {
    return db_get_ldb_path().substr(0, db_get_ldb_path().size() - std::strlen("/local.db"));
}

// genlib --db N --drives K [APPDIR] [--merge]
int makeDrives(int argc, char **argv) {
    // The expected layout is argv[2]=N, argv[3]="--drives", argv[4]=K and an optional
    // argv[5]=APPDIR. "--merge" counts only as the last of at least six arguments, and is dropped
    // by shrinking argc.
    bool merge = false;
    if (argc >= 6 && std::strcmp(argv[argc - 1], "--merge") == 0) merge = true, --argc;
    u32 songs = 0, drives = 0;
    // N up to 0x3FFFFF keeps each song id below the 22-bit drive shift, and K is capped at 64.
    if (argc < 5 || argc > 6 || std::strcmp(argv[3], "--drives") != 0 ||
        !parseCount(argv[2], 0x3FFFFF, &songs) || !parseCount(argv[4], 64, &drives))
        return usage();
    // Drive 1 gets the largest share, so checking it bounds every drive.
    if (gen_drive_songs(songs, drives, 1) > GEN_MAX_DRIVE_SONGS) {
        fprintf(stderr, "genlib: at most %u songs a drive\n", GEN_MAX_DRIVE_SONGS);
        return 2;
    }
    // Set before the registry and any path lookup. The app folder overrides the environment, while
    // the resource folder is set only when it is unset.
    if (argc == 6) setenv("DECKHOST_APP_DIR", argv[5], 1);
    setenv("DECKHOST_RESOURCE_DIR", ORV_STAGED_RESOURCE_DIR, 0);
    db_connection_registry_init();
    const std::string app = appDir();
    std::vector<std::string> roots;
    for (u32 d = 1; d <= drives; ++d) roots.push_back("genlib-drive-" + std::to_string(d));
    clearLibrary(app, roots);
    if (!db_make_dir(app.c_str())) return fail("making the folders", 0), 1;
    dbRtnCode result = db_check_ldb_version();
    if (result != DBRC_OK) return fail("making local.db", result), 1;
    for (u32 d = 1; d <= drives; ++d) {
        const std::string root = app + "/" + roots[d - 1];
        // Each drive's share of the N songs, as gen_drive_songs splits them.
        const u32 n = gen_drive_songs(songs, drives, d);
        if (!gen_drive_db(root, d, n)) return 1;
        if (merge) {
            // The drive's status is set to in use whatever the merge returned, and only then is
            // the result checked.
            result = db_load_device(d, false);
            db_set_dev_status(d, "", DB_DS_IN_USE);
            if (result != DBRC_OK) return fail("merging the drive", result), 1;
        }
        printf("%s: drive %u, %u songs%s\n", root.c_str(), d, n, merge ? ", merged" : "");
    }
    return 0;
}

} // namespace

// Three modes: --files, --db, and by default --ldb.
int main(int argc, char **argv) {
    setlocale(LC_ALL, "");
    if (argc >= 4 && argc <= 5 && std::strcmp(argv[1], "--files") == 0) {
        u32 files = 0;
        const char *last = argv[2] + std::strlen(argv[2]);
        // Same count rule as parseCount: 1..0x3FFFFF, whole text consumed.
        if (std::from_chars(argv[2], last, files).ptr != last || files == 0 || files > 0x3FFFFF) return usage();
        // The template folder comes from the argument, or else from the environment; without
        // either, the usage text is shown.
        const char *templates = argc == 5 ? argv[4] : std::getenv("GENLIB_TEMPLATES");
        if (templates == nullptr) return usage();
        return gen_files(files, argv[3], templates);
    }
    if (argc >= 2 && std::strcmp(argv[1], "--db") == 0) return makeDrives(argc, argv);
    bool extras = false, demo = false;
    // Strips trailing --extras and --demo in any order or repetition while four or more arguments
    // remain. "genlib --ldb 100 --extras" leaves argc 3 with extras set.
    for (; argc >= 4; --argc) {
        if (std::strcmp(argv[argc - 1], "--extras") == 0) extras = true;
        else if (std::strcmp(argv[argc - 1], "--demo") == 0) demo = true;
        else break;
    }
    if (argc < 3 || argc > 4 || std::strcmp(argv[1], "--ldb") != 0) return usage();
    u32 n = 0;
    const char *end = argv[2] + std::strlen(argv[2]);
    if (std::from_chars(argv[2], end, n).ptr != end || n == 0 || n > 0x3FFFFF) return usage();
    if (argc == 4) setenv("DECKHOST_APP_DIR", argv[3], 1);
    setenv("DECKHOST_RESOURCE_DIR", ORV_STAGED_RESOURCE_DIR, 0);
    db_connection_registry_init();
    // The same derivation as appDir.
    const std::string app = db_get_ldb_path().substr(0, db_get_ldb_path().size() - std::strlen("/local.db"));
    const std::string root = app + "/genlib-drive";
    std::error_code ignored;
    std::filesystem::remove(db_get_ldb_path(), ignored);
    for (const char *suffix : DB_COMPANION_SUFFIXES) std::filesystem::remove(db_get_ldb_path() + suffix, ignored);
    // Clears the old library before anything is rebuilt.
    std::filesystem::remove_all(root, ignored);
    // The app folder, the drive root and the drive's database folder all exist before local.db and
    // the drive database are created.
    if (!db_make_dir(app.c_str()) || !db_make_dir(root.c_str()) ||
        !db_make_dir((root + "/" + DB_DDB_FOLDER).c_str()))
        return fail("making the folders", 0), 1;
    // Named "making local.db" in the failure message: this call is what brings local.db into being
    // here.
    dbRtnCode result = db_check_ldb_version();
    if (result != DBRC_OK) return fail("making local.db", result), 1;
    const DbText ddbPath(db_alloc_ddb_path(root.c_str()));
    if ((result = db_ddb_schema_create(ddbPath.get(), root.c_str())) != DBRC_OK)
        return fail("making the drive database", result), 1;
    // The string fields point into root and literals, which outlive both calls that use the
    // record.
    DbDevRec drive{};
    drive.deviceID = kDrive;
    drive.device_root = const_cast<char *>(root.c_str());
    drive.root_folder = drive.device_root;
    drive.name = const_cast<char *>("Generated");
    drive.dev_id_str = const_cast<char *>("genlib-1");
    drive.status = DB_DS_IN_USE;
    drive.fileFormat = 1;
    drive.is_demo_device = demo;
    // The same record goes into the drive database's Device row and local.db's Devices row.
    if ((result = db_add_ddb_dev_rec(ddbPath.get(), &drive)) != DBRC_OK) return fail("the Device row", result), 1;
    if ((result = db_add_ldb_dev_rec(&drive, kDrive)) != DBRC_OK) return fail("the Devices row", result), 1;
    // --extras adds two bad songs after the n good ones.
    if (!writeDriveSongs(root, n, extras ? 2 : 0)) return 1;
    if (extras && !writeExtras(n)) return 1;
    printf("%s: %u songs\n", db_get_ldb_path().c_str(), n);
    return 0;
}
