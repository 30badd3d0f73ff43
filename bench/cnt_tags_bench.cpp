// Tags read and completed per second, by format, as a drive scan reads them. The files come from
// CNT_BENCH_DIR (every file of the format's extension in it), else from one run of
// tests/fixtures/make_tagged.sh into a temporary folder.
#include "db/cnt/cnt_file_tags.h"
#include "db/cnt/cnt_song_new.h"

#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Removes the folder this program made when it ends.
struct MadeFolder {
    // The path stays empty when CNT_BENCH_DIR names the folder, so a given folder is never
    // removed.
    ~MadeFolder() {
        std::error_code ignored;
        if (!path.empty()) fs::remove_all(path, ignored);
    }
    fs::path path;
};

const fs::path &folder() {
    // Declared before dir so that the lambda below can record the folder it makes in it.
    static MadeFolder made_folder;
    static const fs::path dir = [] {
        // A given folder is used as it stands, and the script is not run.
        if (const char *given = std::getenv("CNT_BENCH_DIR"); given != nullptr) return fs::path(given);
        char made[] = "/tmp/cnt-tags-bench-XXXXXX";
        if (mkdtemp(made) == nullptr) std::abort();
        const std::string script = std::string(ORV_SOURCE_DIR) + "/tests/fixtures/make_tagged.sh";
        const pid_t pid = fork();
        // In the child, execl replaces the process with the script, which gets the new folder as
        // its one argument; exit status 127 marks a failed exec.
        if (pid == 0) {
            execl(script.c_str(), script.c_str(), made, static_cast<char *>(nullptr));
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        // The folder is recorded for removal before the status check.
        made_folder.path = made;
        // A script that did not exit, or that exited nonzero, ends the program.
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::abort();
        return fs::path(made);
    }();
    return dir;
}

struct File {
    std::string path;
    u64 size;
};

std::vector<File> filesOf(const char *extension) {
    std::vector<File> files;
    for (const auto &entry : fs::directory_iterator(folder())) {
        // Files are matched by extension, and corrupt.mp3 is always left out by name.
        if (entry.path().extension() == extension && entry.path().filename() != "corrupt.mp3")
            files.push_back({entry.path().string(), static_cast<u64>(entry.file_size())});
    }
    return files;
}

// Each iteration reads every file once, so the items reported equal iterations times the number of
// files.
void BM_Tags(benchmark::State &state, const char *extension) {
    const std::vector<File> files = filesOf(extension);
    if (files.empty()) {
        state.SkipWithError("no files");
        return;
    }
    for (auto _ : state) {
        for (const File &file : files) {
            // Each file gets a fresh song record, which is freed after its tags are read.
            DbSongRec *song = cnt_new_song_rec(1, 1, file.path.c_str(), 0);
            benchmark::DoNotOptimize(cnt_read_file_tags(file.path.c_str(), file.size, song));
            db_free_song_rec(song);
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * files.size()));
}

BENCHMARK_CAPTURE(BM_Tags, mp3, ".mp3")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Tags, m4a, ".m4a")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Tags, flac, ".flac")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Tags, aiff, ".aiff")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Tags, wav, ".wav")->Unit(benchmark::kMillisecond);

} // namespace
