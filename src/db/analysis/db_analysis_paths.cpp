// The names of a song's analysis files.
#include "db/analysis/db_analysis.h"

#include "db/drives/db_paths.h"

#include <cstdlib>

void db_set_analysis_file_paths(songanalysis_filenames_struct *paths, const char *root, const char *hash) {
    // A null struct is ignored and nothing is allocated.
    if (paths == nullptr) return;
    paths->sar_path = db_alloc_analysis_path(hash, root, DB_RESULT_EXT);
    paths->sek_path = db_alloc_analysis_path(hash, root, DB_SEEK_TABLE_EXT);
    paths->wfv_path = db_alloc_analysis_path(hash, root, DB_WAVEFORM_EXT);
}

void db_free_analysis_file_paths(songanalysis_filenames_struct *paths) {
    if (paths == nullptr) return;
    // Each pointer is set to null after it is freed, so a second call, or a zeroed struct, frees
    // nothing twice.
    for (const char **path : {&paths->sar_path, &paths->sek_path, &paths->wfv_path}) {
        // The struct holds const pointers, but the strings were heap-allocated by the path helper
        // and must be released with free.
        std::free(const_cast<char *>(*path));
        *path = nullptr;
    }
}
