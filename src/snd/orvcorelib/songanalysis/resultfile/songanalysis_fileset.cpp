// The files of one save put in place together, or none of them.
#include "songanalysis/resultfile/songanalysis_resultfile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

songanalysis_atomicFile *songanalysis_fileSet::add(const char *finalPath, int folderFd, bool placedLast) {
    files_.push_back({finalPath, placedLast, std::make_unique<songanalysis_atomicFile>(finalPath, folderFd)});
    return files_.back().file.get();
}

songanalysis_atomicFile *songanalysis_fileSet::find(const char *finalPath) const {
    if (finalPath == nullptr) return nullptr;
    const auto it =
        std::find_if(files_.begin(), files_.end(), [&](const Entry &e) { return e.finalPath == finalPath; });
    return it != files_.end() ? it->file.get() : nullptr;
}

bool songanalysis_fileSet::commit() {
    std::stable_partition(files_.begin(), files_.end(), [](const Entry &e) { return !e.placedLast; });
    // Every file is whole on the drive before the first one is put in place.
    for (Entry &e : files_)
        if (!e.file->finish()) return false;
    size_t placed = 0;
    while (placed < files_.size() && files_[placed].file->place()) ++placed;
    if (placed < files_.size()) {
        const int error = errno;
        for (size_t i = placed; i-- > 0;) files_[i].file->undo();
        errno = error;
        return false;
    }
    for (Entry &e : files_) e.file->dropOld();
    return true;
}
