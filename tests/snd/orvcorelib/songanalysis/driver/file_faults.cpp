// The test program's own ufopen: the core library's opener is linked from this file instead of
// the library, so the driver's decoders meet the faults of the active plan.
#include "snd/orvcorelib/songanalysis/driver/file_faults.h"

#include "orvsys/ufopen.h"

#include <sys/types.h>

#include <cerrno>
#include <cstdio>
#include <new>
#include <string_view>

namespace drivertest {
namespace {

FileFaults *gPlan = nullptr;

// A file whose reads are counted: stdio calls these with the plan's real file underneath.
struct Counted {
    FILE *file;
    FileFaults *plan;
    int reads;
};

ssize_t countedRead(void *cookie, char *buffer, size_t size) {
    auto *c = static_cast<Counted *>(cookie);
    const size_t got = std::fread(buffer, 1, size, c->file);
    c->reads += 1;
    if (c->plan->quit != nullptr && c->reads == c->plan->readsBeforeQuit) *c->plan->quit = 1;
    return std::ferror(c->file) ? -1 : static_cast<ssize_t>(got);
}

int countedSeek(void *cookie, off64_t *position, int whence) {
    auto *c = static_cast<Counted *>(cookie);
    if (fseeko(c->file, static_cast<off_t>(*position), whence) != 0) return -1;
    *position = static_cast<off64_t>(ftello(c->file));
    return 0;
}

int countedClose(void *cookie) {
    auto *c = static_cast<Counted *>(cookie);
    const int result = std::fclose(c->file);
    delete c;
    return result;
}

} // namespace

void setFileFaults(FileFaults *plan) {
    gPlan = plan;
}

} // namespace drivertest

FILE *ufopen(const char *filename, const char *mode) {
    using drivertest::gPlan;
    if (filename == nullptr || mode == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    if (gPlan != nullptr && !gPlan->fullEnding.empty() && mode[0] != 'r' &&
        std::string_view(filename).ends_with(gPlan->fullEnding))
        return std::fopen("/dev/full", mode);
    if (gPlan == nullptr || gPlan->path != filename) return std::fopen(filename, mode);
    gPlan->opens += 1;
    if (gPlan->opens == gPlan->failingOpen) {
        errno = EIO;
        return nullptr;
    }
    FILE *file = std::fopen(filename, mode);
    if (file == nullptr || gPlan->readsBeforeQuit == 0) return file;
    auto *counted = new (std::nothrow) drivertest::Counted{file, gPlan, 0};
    FILE *wrapped = counted == nullptr ? nullptr
                                       : fopencookie(counted, mode,
                                                     {drivertest::countedRead, nullptr,
                                                      drivertest::countedSeek, drivertest::countedClose});
    if (wrapped == nullptr) {
        delete counted;
        std::fclose(file);
    }
    return wrapped;
}
