// playlist_gen: the settings screen's playlist generator (playlist_gen.h), started by deckhost.
//
//   playlist_gen <descriptor> <root's name>
//
// <descriptor> is the drive's root, opened by deckhost and inherited at that number: no path to
// open again reaches the program. <root's name> (the last part of the root's path) names the
// playlist of the songs in the root itself. SIGTERM (deckhost ends the generator when the drive
// is ejected or the unit ends) stops the run at the next entry, leaving no temporary behind.
// Exit status: 0 when every playlist was written, 1 when one was not (or the run was stopped),
// 2 for a bad command line or a root or playlists' folder that cannot be had.
#include "lcd/playlistgen/playlist_gen.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string_view>

namespace {

std::atomic<bool> g_stop{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

extern "C" void onTerm(int) {
    g_stop.store(true, std::memory_order_relaxed);
}

// Returns: the descriptor the text names, or -1 when it names none (digits only, one that is open).
int descriptorOf(const char *text) {
    if (text == nullptr || *text < '0' || *text > '9') return -1;
    errno = 0;
    char *end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || value > INT_MAX) return -1;
    const int fd = static_cast<int>(value);
    return fcntl(fd, F_GETFD) >= 0 ? fd : -1;
}

} // namespace

int main(int argc, char **argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const int root = argc == 3 ? descriptorOf(argv[1]) : -1;
    if (root < 0) {
        std::fprintf(stderr, "usage: playlist_gen <descriptor of the drive's root> <root's name>\n");
        return 2;
    }
    // Nothing the program might start inherits the drive.
    fcntl(root, F_SETFD, FD_CLOEXEC);
    // Not restarted: a call waiting on a slow drive comes back, and the run ends after it.
    struct sigaction term {};
    term.sa_handler = onTerm;
    sigemptyset(&term.sa_mask);
    sigaction(SIGTERM, &term, nullptr);
    const std::string_view name(argv[2]);
    const bool plain = playlist_gen_plain(name) && name.find('/') == std::string_view::npos && name != "." &&
                       name != "..";
    playlist_gen_limits limits;
    limits.stop = &g_stop;
    return playlist_gen_run(root, plain ? name : std::string_view(), limits);
}
