// fake-trackscan SONG ROOT HASH [options...]: takes the first line of the file named by
// FAKE_TRACKSCAN_CONTROL (and removes it; no file or no line: "post 120") and behaves so:
//   post [BPM]      writes the song's three analysis files under ROOT, posts a 112-byte record
//                   with that tempo on "/bak_analysis" and exits 0
//   nopost          exits 0 without posting
//   exit N          exits with N
//   post-exit N     posts the record, then exits with N
//   hang            waits until a signal ends it
//   ignore-term     ignores SIGTERM and waits until killed
//   crash           ends by a segmentation fault
// Each run appends "SONG HASH" and a line end to the file named by FAKE_TRACKSCAN_LOG, after
// writing its process id over the file named by FAKE_TRACKSCAN_PID.
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <mqueue.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::size_t kRecordSize = 112;

std::string takeCommand() {
    const char *control = std::getenv("FAKE_TRACKSCAN_CONTROL");
    if (control == nullptr) return "post 120";
    std::ifstream in(control);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    in.close();
    if (lines.empty()) return "post 120";
    std::ofstream out(control, std::ios::trunc);
    for (std::size_t i = 1; i < lines.size(); ++i) out << lines[i] << '\n';
    return lines[0];
}

void put32(std::array<unsigned char, kRecordSize> &r, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) r[at + i] = static_cast<unsigned char>(v >> (8 * i));
}

bool post(float bpm) {
    std::array<unsigned char, kRecordSize> r{};
    std::uint32_t bits = 0;
    std::memcpy(&bits, &bpm, sizeof bits);
    put32(r, 4, 0);       // quality
    put32(r, 40, 180000); // longest length
    put32(r, 56, bits);   // tempo
    put32(r, 68, 50);     // audio start
    put32(r, 72, 179000); // audio end
    put32(r, 80, 700);    // gains: reference, peak, radio, audiophile
    put32(r, 84, 30000);
    put32(r, 88, static_cast<std::uint32_t>(-6));
    put32(r, 92, static_cast<std::uint32_t>(-6));
    put32(r, 96, 192);         // bit rate
    put32(r, 100, 179500);     // duration
    put32(r, 108, 0xDEADBEEF); // the private slot: whatever the sender had
    const mqd_t q = mq_open("/bak_analysis", O_WRONLY | O_NONBLOCK);
    if (q == static_cast<mqd_t>(-1)) {
        std::perror("fake-trackscan: mq_open");
        return false;
    }
    const bool sent = mq_send(q, reinterpret_cast<const char *>(r.data()), r.size(), 0) == 0;
    if (!sent) std::perror("fake-trackscan: mq_send");
    mq_close(q);
    return sent;
}

void writeFiles(const std::string &root, const std::string &hash) {
    if (hash.size() != 32) return;
    const std::string folder = root + "/Quilo4_Database/analysis/" + hash.substr(0, 2);
    for (std::size_t at = root.size() + 1; at != std::string::npos; at = folder.find('/', at + 1))
        mkdir(folder.substr(0, at).c_str(), 0755);
    mkdir(folder.c_str(), 0755);
    for (const char *ext : {".sar", ".sek", ".wfv"})
        std::ofstream(folder + "/" + hash.substr(2) + ext) << "fake";
}

[[noreturn]] void waitForever() {
    for (;;) pause();
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: fake-trackscan SONG ROOT HASH [options...]\n");
        return 2;
    }
    std::istringstream command(takeCommand());
    std::string word;
    command >> word;
    // Ignoring from before the run is logged, so that a test that waits for the log line knows.
    if (word == "ignore-term") std::signal(SIGTERM, SIG_IGN);
    if (const char *pid_file = std::getenv("FAKE_TRACKSCAN_PID"))
        std::ofstream(pid_file, std::ios::trunc) << getpid() << '\n';
    if (const char *log = std::getenv("FAKE_TRACKSCAN_LOG"))
        std::ofstream(log, std::ios::app) << argv[1] << ' ' << argv[3] << '\n';
    if (word == "post" || word == "post-exit") {
        float bpm = 120.0f;
        int code = 0;
        if (word == "post")
            command >> bpm;
        else
            command >> code;
        writeFiles(argv[2], argv[3]);
        if (!post(bpm)) return 113;
        return code;
    }
    if (word == "nopost") return 0;
    if (word == "exit") {
        int code = 1;
        command >> code;
        return code;
    }
    if (word == "hang") waitForever();
    if (word == "ignore-term") waitForever();
    if (word == "crash") {
        const rlimit none{0, 0};
        setrlimit(RLIMIT_CORE, &none); // no core file left behind
        std::signal(SIGSEGV, SIG_DFL);
        raise(SIGSEGV);
    }
    std::fprintf(stderr, "fake-trackscan: unknown command '%s'\n", word.c_str());
    return 2;
}
