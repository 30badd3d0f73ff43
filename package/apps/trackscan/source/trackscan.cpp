// trackscan: analyses one audio file for the unit and leaves its result, seek-table and
// waveform files in the drive's analysis folder; also answers a few informational switches
// that deckhost asks at start-up.
//
//   trackscan audioFileName rootFolder songId [options]
//   trackscan --version | --buildtime | --supports-hash | --error-code | --sizeof | --help
//
// A usage error ends the run with status 1 before anything is written; a failed run says why
// on standard error and leaves no file and no folder it made; a run stopped by a signal leaves
// nothing either and ends by that signal.
#include "trackscan_info.h"
#include "trackscan_options.h"
#include "trackscan_paths.h"
#include "trackscan_post.h"
#include "trackscan_signals.h"

#include "orvsys/driveopen.h"
#include "orvsys/ufopen.h"
#include "orvsys/uniquefile.h"
#include "songanalysis/songanalysis.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <span>
#include <unistd.h>

namespace {

songanalysis_filenames_struct resultFileNames{};
char command[TRACKSCAN_COMMAND_SIZE] = "";

// The status of a drive folder that cannot take the analysis: a file error, as the analysis
// would report it.
constexpr int kFolderStatus = 64 - SONGANALYSIS_ERROR_FILEERROR;
// The status of a song that is no file on the drive that can be read as a song (a named pipe, a
// device, a link): like a damaged file, it never will be.
constexpr int kSongStatus = 64 - SONGANALYSIS_ERROR_FILECORRUPTED;

bool delivered = false;

bool isAbsolute(const char *path) {
    return path[0] == '/';
}

double cpuSeconds() {
    const std::clock_t used = std::clock();
    if (used == static_cast<std::clock_t>(-1)) return 0.0;
    return static_cast<double>(static_cast<unsigned long>(used)) / 1000000.0;
}

// The analysis hands the finished record over only after its files are saved.
void deliver(songanalysis_struct *sa) {
    delivered = true;
    send_results(sa);
}

// Returns: why the song can never be read (a positive errno: a link on its way below the
// drive's root, no regular file, a path that leaves the drive), else 0. A song that is only
// missing or unreadable now is left to the analysis, which reports it as a file error.
int songRefusal(const char *audioFile) {
    const orv::UniqueFile song(ufopen(audioFile, "rb"));
    if (song) return 0;
    const int error = errno;
    return error == ELOOP || error == ENXIO || error == EXDEV || error == EINVAL ? error : 0;
}

void reportFailure(const char *audioFile, int status, const char *reason) {
    std::fflush(stdout);
    std::fprintf(stderr, "Analysis of '%s' failed (err = %i: %s; CPU time used = %.1f s).\n", audioFile,
                 status, reason, cpuSeconds());
}

void refuseFolder(const std::string &folder, const std::string &bad, int error) {
    std::fprintf(stderr, "The analysis folder '%s' is refused: %s is %s\n", folder.c_str(), bad.c_str(),
                 error == ELOOP   ? "a symbolic link"
                 : error == EXDEV ? "on another file system"
                                  : std::strerror(error));
}

// The options and the song id: every refusal is printed; any gives the short usage and 1.
bool usable(const char *songId, const trackscan_parsed &parsed) {
    unsigned errors = parsed.usageErrors;
    if (!trackscan_songIdUsable(songId)) {
        std::fprintf(stderr,
                     "invalid songId '%s': the song's 32-character MD5 hash comes before any option\n",
                     songId);
        ++errors;
    }
    if (errors == 0) return true;
    trackscan_printShortUsage(stderr);
    return false;
}

// idAndOptions: the song id, then the option arguments.
int analyse(const char *audioFile, const char *rootFolder, std::span<char *const> idAndOptions) {
    const char *songId = idAndOptions[0];
    const std::span<char *const> options = idAndOptions.subspan(1);
    songanalysis_options_struct o = trackscan_initOptions();
    // The song id stands where the parser expects the program name.
    const trackscan_parsed parsed = trackscan_parseOptions(idAndOptions, &o);
    if (!usable(songId, parsed)) return 1;
    trackscan_applyMode(parsed, &o);
    trackscan_applyWaveformDefaults(&o);
    trackscan_collectCommand(options, command);
    o.commandLine = command;

    if (!isAbsolute(rootFolder) || !isAbsolute(audioFile)) {
        std::fputs("Please use absolute path\n", stderr);
        return 1;
    }
    // A drive that is not there must not get a folder tree on whatever lies beneath it.
    if (const int e = trackscan_folderError(rootFolder); e != 0) {
        std::fprintf(stderr, "The drive folder '%s' cannot be used: %s\n", rootFolder, std::strerror(e));
        reportFailure(audioFile, kFolderStatus, "the drive folder is not there");
        return kFolderStatus;
    }

    // Every file below the drive's root, the song and the analysis files, is opened as the unit
    // opens a drive's files: no link followed on the way, only a regular file, never a wait.
    orv_drive_roots_add(rootFolder);
    if (const int e = songRefusal(audioFile); e != 0) {
        std::fprintf(stderr, "The song '%s' cannot be analysed: %s\n", audioFile, orv_drive_refusal(e));
        reportFailure(audioFile, kSongStatus, "the song is no file that can be read as a song");
        return kSongStatus;
    }

    const trackscan_paths paths(rootFolder, o.product, songId, audioFile, &resultFileNames);
    const std::string folder = paths.folder();
    // From here on a stop request takes away what the run made.
    const volatile int *stop = trackscan_catchStopSignals();
    // Made and kept open level by level: every file of the run is made in this folder, so that a
    // level swapped for a link while the folder is made or the song analysed cannot lead a write
    // elsewhere.
    trackscan_madeFolders made;
    std::string bad;
    const int madeError = made.make(rootFolder, folder, &bad);
    if (orv_drive_refused(madeError)) {
        refuseFolder(folder, bad, -madeError);
        made.removeEmpty();
        reportFailure(audioFile, kFolderStatus, "the analysis folder is not a real folder on the drive");
        return kFolderStatus;
    }
    const int held = made.fd();
    const int folderError = held < 0 ? -madeError : trackscan_folderError(folder.c_str());
    if (folderError != 0 || access(folder.c_str(), W_OK | X_OK) != 0) {
        std::fprintf(stderr, "The analysis folder '%s' cannot be written: %s\n", folder.c_str(),
                     std::strerror(folderError != 0 ? folderError : errno));
        made.removeEmpty();
        reportFailure(audioFile, kFolderStatus, "the analysis folder cannot be written");
        return kFolderStatus;
    }

    resultFileNames.folder_fd = held;
    std::printf("Starting analysis of '%s' (songid=%s)\n", audioFile, songId);
    int result = songanalysis_processFile(audioFile, &resultFileNames, SONGANALYSIS_QUALITY_MID,
                                          nullptr, stop, deliver, &o);
    if (result == SONGANALYSIS_ERROR_NOERROR && !trackscan_sameFolder(rootFolder, folder, held)) {
        // The files are whole, but in a folder the drive's path no longer leads to: deckhost
        // would not find them there.
        std::fprintf(stderr, "The analysis folder '%s' was replaced during the analysis\n", folder.c_str());
        result = SONGANALYSIS_ERROR_FILEERROR;
    }
    if (*stop == 1 && !delivered) {
        made.removeEmpty();
        std::fflush(stdout);
        std::fprintf(stderr, "Analysis of '%s' stopped by signal %d: nothing written.\n", audioFile,
                     trackscan_stopSignal());
        trackscan_endBySignal(trackscan_stopSignal());
    }
    int status = trackscan_exitStatus(result);
    if (status != 0) {
        made.removeEmpty();
        reportFailure(audioFile, status, trackscan_statusText(status));
        return status;
    }
    if ((status = trackscan_postStatus()) != 0) {
        reportFailure(audioFile, status, "the analysis record could not be handed to deckhost");
        return status;
    }
    std::printf("Analysis of '%s' completed (err = %i; CPU time used = %.1f s; data at %s).\n", audioFile,
                status, cpuSeconds(), rootFolder);
    return status;
}

} // namespace

int main(int argc, char **argv) {
    // Lines reach a pipe as they are printed: deckhost and scripts follow the run by them.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc == 2 || argc == 3) {
        if (trackscan_answerSwitch(argv[1], stdout)) return 0;
    } else if (argc > 3) {
        return analyse(argv[1], argv[2], {argv + 3, static_cast<std::size_t>(argc - 3)});
    }
    trackscan_printShortUsage(stderr);
    return 1;
}
