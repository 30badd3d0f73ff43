// The library's analysis records as the interface reads them: the files a test names per song.
// Records are built the way the library builds them, so db_free_analysis_rec releases them.
#include "db/records/db_records.h"
#include "db/records/db_song_read.h"
#include "neighbours/neighbours.h"

#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace {

std::mutex lock;
std::map<u32, std::pair<std::string, std::string>> analyses;

} // namespace

void fake_library_set_analysis(u32 song_id, const std::string &result_path,
                               const std::string &waveform_path) {
    std::lock_guard guard(lock);
    analyses[song_id] = {result_path, waveform_path};
}

void fake_library_forget_analyses() {
    std::lock_guard guard(lock);
    analyses.clear();
}

DbAnalysisRec *db_get_analysis_rec(u32 song_id) {
    std::lock_guard guard(lock);
    const auto known = analyses.find(song_id);
    if (known == analyses.end()) return nullptr;
    DbAnalysisRec *rec = db_alloc_analysis_rec();
    if (rec == nullptr) return nullptr;
    const std::string &sar = known->second.first;
    rec->song_id = song_id;
    rec->hash = db_alloc_rec_string("0123456789abcdef0123456789abcdef");
    rec->beatgrid_path = db_alloc_rec_string(sar.c_str());
    rec->wave_file_path = db_alloc_rec_string(known->second.second.c_str());
    rec->jt_path = db_alloc_rec_string((sar.substr(0, sar.rfind('.')) + ".sek").c_str());
    rec->preview_path = db_alloc_rec_string("");
    return rec;
}
