// dbctl: runs statements on library databases with the library's collation and tokenizer,
// checks them, and shows the tokenizer and the sort order at work.
#include "dbctl.h"

#include "db/text/db_collation.h"

#include <clocale>
#include <cstdio>
#include <cstring>

namespace {

// Prints every command form to stderr and returns 2, so main can return it directly for any call
// it does not match.
int usage() {
    fprintf(stderr,
            "usage: dbctl sql DB STATEMENT   run statements with EURO and unaccent registered\n"
            "       dbctl check DB           integrity check and FTS integrity-check; prints \"ok\"\n"
            "       dbctl tokens TEXT        the unaccent tokens of TEXT\n"
            "       dbctl sort               standard input's lines in EURO order\n"
            "       dbctl init APPDIR        make or bring APPDIR/local.db to the program's schema\n"
            "       dbctl drive-init DIR     make or bring the drive database under DIR to its schema\n"
            "       dbctl song ID            the song record of global song id ID\n"
            "       dbctl analysis ID        its analysis record\n"
            "       dbctl cursor ID [INDEX [VALUE]]  its cursors: all, one, or store one\n"
            "       dbctl loop ID [TYPE START END]  its loop, or store one as a deck does\n"
            "       dbctl tempo ID BPM TYPE  store a tapped tempo as the controls do\n"
            "       dbctl bucket ORDER LIMIT OFFSET  a browse page, cells joined by \"|\"\n"
            "       dbctl pos ORDER ID       the song's position in a browse order\n"
            "       dbctl dump-order ORDER   every song in a song order, from a query of its own\n"
            "       dbctl setting get CODE | setting set CODE VALUE\n"
            "       dbctl djname get | djname set NAME\n"
            "       dbctl search title|bpm|length|tag TEXT\n"
            "       dbctl az CHAR TEMPO ORDER fwd|back   the row a letter or tempo jump leads to\n"
            "       dbctl rbox add|prepend|insert|move|delete|clear|idle|shuffle|play|next|save|list ...\n"
            "       dbctl m3u import FILE DRIVE        the song ids a drive's playlist file names\n"
            "       dbctl m3u export FILE DRIVE [ID...]  write songs of the drive as an M3U playlist\n"
            "       dbctl tags FILE          the tags of an audio file as a drive scan reads them\n"
            "       dbctl cover FILE W H OUT.png  its cover picture at W x H\n"
            "       dbctl session-add DRIVE NAME  a recording of the drive's session folder as a song\n"
            "       dbctl player DIR         import the portable player's database found in DIR\n"
            "       dbctl scan DRIVE         scan folder DRIVE as an arriving drive and merge it\n"
            "       dbctl verify DRIVE       verify the drive's local rows against its database\n"
            "       dbctl remove DRIVE       remove the drive's local rows\n"
            "       dbctl run SCRIPT         the library thread driven by a script of drive events and messages\n"
            "The library commands use DECKHOST_APP_DIR/local.db and the drives it lists.\n"
            "The collation is the unit's (en_US.UTF-8) whatever the shell's locale. The schema scripts\n"
            "come from DECKHOST_RESOURCE_DIR, else from the staged tree.\n");
    return 2;
}

} // namespace

// Sets the collation locale before any command runs, so every database is read in the unit's
// order. Each command is matched by name and exact argument count; a known name with the wrong
// count falls through to usage and exit 2 instead of reaching its handler. The names are distinct,
// so the order of the tests does not change which handler runs.
int main(int argc, char **argv) {
    // The library's indexes are in the unit's order: read in the shell's, a healthy local.db
    // would look damaged and list its songs otherwise.
    db_collation_locale_set("dbctl");
    // With only the program name there is no command word to match.
    if (argc < 2) return usage();
    const char *command = argv[1];
    // The statement is a single argument, so several statements must reach dbctl quoted as one
    // word.
    if (std::strcmp(command, "sql") == 0 && argc == 4) return dbctl_sql(argv[2], argv[3]);
    if (std::strcmp(command, "check") == 0 && argc == 3) return dbctl_check(argv[2]);
    if (std::strcmp(command, "tokens") == 0 && argc == 3) return dbctl_tokens(argv[2]);
    // sort takes no argument; its input is standard input.
    if (std::strcmp(command, "sort") == 0 && argc == 2) return dbctl_sort();
    if (std::strcmp(command, "init") == 0 && argc == 3) return dbctl_init(argv[2]);
    if (std::strcmp(command, "drive-init") == 0 && argc == 3) return dbctl_drive_init(argv[2]);
    if (std::strcmp(command, "song") == 0 && argc == 3) return dbctl_song(argv[2]);
    if (std::strcmp(command, "analysis") == 0 && argc == 3) return dbctl_analysis(argv[2]);
    // Handlers given argc - 2 and argv + 2 see only the words after the command. cursor gets 1 to
    // 3 of them: ID alone, ID INDEX, or ID INDEX VALUE.
    if (std::strcmp(command, "cursor") == 0 && argc >= 3 && argc <= 5) return dbctl_cursor(argc - 2, argv + 2);
    // loop takes the ID alone or the ID with all of TYPE START END; one or two words after the ID
    // are refused here.
    if (std::strcmp(command, "loop") == 0 && (argc == 3 || argc == 6)) return dbctl_loop(argc - 2, argv + 2);
    if (std::strcmp(command, "tempo") == 0 && argc == 5) return dbctl_tempo(argv[2], argv[3], argv[4]);
    if (std::strcmp(command, "bucket") == 0 && argc == 5) return dbctl_bucket(argv[2], argv[3], argv[4]);
    if (std::strcmp(command, "pos") == 0 && argc == 4) return dbctl_pos(argv[2], argv[3]);
    if (std::strcmp(command, "dump-order") == 0 && argc == 3) return dbctl_dump_order(argv[2]);
    // setting, djname, rbox and m3u are checked here only for a word after the command; what that
    // word needs is left to the handler.
    if (std::strcmp(command, "setting") == 0 && argc >= 3) return dbctl_setting(argc - 2, argv + 2);
    if (std::strcmp(command, "djname") == 0 && argc >= 3) return dbctl_djname(argc - 2, argv + 2);
    // search takes the field word and TEXT; a TEXT of several words must be quoted as one
    // argument.
    if (std::strcmp(command, "search") == 0 && argc == 4) return dbctl_search(argv[2], argv[3]);
    // az needs all four words: CHAR, TEMPO, ORDER and the direction.
    if (std::strcmp(command, "az") == 0 && argc == 6) return dbctl_az(argv[2], argv[3], argv[4], argv[5]);
    if (std::strcmp(command, "rbox") == 0 && argc >= 3) return dbctl_rbox(argc - 2, argv + 2);
    if (std::strcmp(command, "tags") == 0 && argc == 3) return dbctl_tags(argv[2]);
    // cover takes the file, the width, the height and the output path, in that order.
    if (std::strcmp(command, "cover") == 0 && argc == 6) return dbctl_cover(argv[2], argv[3], argv[4], argv[5]);
    if (std::strcmp(command, "player") == 0 && argc == 3) return dbctl_player(argv[2]);
    if (std::strcmp(command, "session-add") == 0 && argc == 4) return dbctl_session_add(argv[2], argv[3]);
    if (std::strcmp(command, "scan") == 0 && argc == 3) return dbctl_scan(argv[2]);
    if (std::strcmp(command, "verify") == 0 && argc == 3) return dbctl_verify(argv[2]);
    if (std::strcmp(command, "remove") == 0 && argc == 3) return dbctl_remove(argv[2]);
    if (std::strcmp(command, "run") == 0 && argc == 3) return dbctl_run(argv[2]);
    if (std::strcmp(command, "m3u") == 0 && argc >= 3) return dbctl_m3u(argc - 2, argv + 2);
    // Also reached for setting, djname, rbox or m3u given no word after the command.
    return usage();
}
