// dbctl's playlist commands: a drive's M3U file read into song ids, and song ids written out
// as the library exports a playlist.
#include "dbctl.h"
#include "dbctl_parse.h"

#include "db/cnt/cnt_m3u.h"
#include "db/connect/db_connection.h"
#include "db/drives/db_drive_paths.h"
#include "db/connect/db_handles.h"

#include <cstdio>
#include <cstring>

namespace {

int m3uImport(const char *file, u32 drive) {
    // Both the drive's mount root and the path of its database must be known before anything is
    // read.
    const DbText mount(db_alloc_dev_root(drive));
    const DbText ddbPath(db_get_ddb_path(drive, nullptr));
    if (!mount || !ddbPath) {
        fprintf(stderr, "dbctl: no drive %u\n", drive);
        return 1;
    }
    // The drive is registered before the playlist file is parsed, so the files it names are opened
    // on that drive only.
    dbctl_use_drive(mount.get());
    DbPlaylistRec *rec = cnt_build_m3u_plist_rec(file);
    if (rec == nullptr) {
        fprintf(stderr, "dbctl: not a playlist file: %s\n", file);
        return 1;
    }
    // dbctl_m3u has already limited the drive to 0x3FF, so it fits in 16 bits.
    rec->deviceID = static_cast<u16>(drive);
    sqlite3 *con = nullptr;
    if (db_open_connection(ddbPath.get(), &con) != DBRC_OK) {
        fprintf(stderr, "dbctl: cannot open %s\n", ddbPath.get());
        db_free_plist_rec(rec);
        return 1;
    }
    cnt_import_m3u_playlist(con, mount.get(), rec);
    db_close_connection(con);
    // The ids printed are those in rec->songlist after the import. No song ids are printed when
    // the list is empty.
    for (u32 i = 0; i < rec->list_length; ++i) printf("%u\n", rec->songlist[i]);
    db_free_plist_rec(rec);
    return 0;
}

int m3uExport(const char *file, u32 drive, int count, char **ids) {
    // A drive with no known mount root is not an error here; it is simply not registered.
    const DbText mount(db_alloc_dev_root(drive));
    if (mount) dbctl_use_drive(mount.get());
    DbPlaylistRec *rec = db_alloc_playlist_rec();
    if (rec == nullptr) return 1;
    rec->filepath = db_alloc_rec_string(file);
    rec->deviceID = static_cast<u16>(drive);
    for (int i = 0; i < count; ++i) {
        u32 id = 0;
        // A bad id frees the record and fails before any playlist is written. Good ids are
        // appended in the order given.
        if (!dbctl_parse_u32(ids[i], &id)) {
            fprintf(stderr, "dbctl: not a number: %s\n", ids[i]);
            db_free_plist_rec(rec);
            return 1;
        }
        db_append_to_songlist(&rec->songlist, &rec->devicelist, &rec->list_length, id);
    }
    const dbRtnCode result = cnt_create_m3u_playlist(rec);
    db_free_plist_rec(rec);
    return result == DBRC_OK ? 0 : 1;
}

} // namespace

int dbctl_m3u(int argc, char **argv) {
    u32 drive = 0;
    // Drive ids run from 0 to 0x3FF (1023). import takes exactly FILE and DRIVE, while export
    // treats every word after DRIVE as a song id.
    if (argc == 3 && std::strcmp(argv[0], "import") == 0 && dbctl_parse_u32(argv[2], &drive) && drive <= 0x3FF) {
        db_connection_registry_init();
        return m3uImport(argv[1], drive);
    }
    if (argc >= 3 && std::strcmp(argv[0], "export") == 0 && dbctl_parse_u32(argv[2], &drive) && drive <= 0x3FF) {
        db_connection_registry_init();
        return m3uExport(argv[1], drive, argc - 3, argv + 3);
    }
    fprintf(stderr, "usage: dbctl m3u import FILE DRIVE | dbctl m3u export FILE DRIVE [ID...]\n");
    return 2;
}
