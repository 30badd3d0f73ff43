// pb_feed --resources DIR --channel N
// Reads lines from standard input and drives padbridge's core as its two threads would:
//   panel HEX...     bytes from the front panel (one read)
//   computer HEX...  bytes from the computer (read three at a time)
//   pass [n]         n loops of both threads (default 1): parse, sending pass, flush
// and prints one line per message sent: "computer: HEX", "panel: HEX", "console: HEX",
// and "power: off". Empty lines and lines beginning with "#" are skipped. Notes and
// warnings go to standard error. Exit status: 0, 1 for a bad command line or input line,
// 2 when the control configuration cannot be read.
#include "padbridge/com_ring.h"
#include "padbridge/padb_core.h"
#include "padbridge/padb_output.h"
#include "padbridge/pot_config.h"
#include "padbridge/pot_table.h"
#include "padbridge/soft_label.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr long kMaxPasses = 1000000;

void printHex(const char *who, std::span<const uint8_t> bytes) {
    std::string line = who;
    line += ':';
    char hex[4];
    for (const uint8_t b : bytes) {
        std::snprintf(hex, sizeof hex, " %02X", b);
        line += hex;
    }
    std::puts(line.c_str());
}

// Prints what reaches each device; the computer's stream is cut into messages again, since a
// flush writes several at once.
class FeedSink : public padb_sink {
  public:
    long to_computer(std::span<const uint8_t> bytes) override {
        pending_.insert(pending_.end(), bytes.begin(), bytes.end());
        printMessages();
        return static_cast<long>(bytes.size());
    }
    void to_panel(std::span<const uint8_t> bytes) override { printHex("panel", bytes); }
    void to_console(std::span<const uint8_t> bytes) override { printHex("console", bytes); }
    void power_off() override { std::puts("power: off"); }
    void print(std::string_view line) override { std::fwrite(line.data(), 1, line.size(), stderr); }

  private:
    void printMessages() {
        size_t pos = 0;
        while (pos < pending_.size()) {
            size_t len = 3;
            if (pending_[pos] == 0xF0) {
                const auto end = std::find(pending_.begin() + static_cast<long>(pos), pending_.end(), uint8_t{0xF7});
                if (end == pending_.end()) break;
                len = static_cast<size_t>(end - pending_.begin()) - pos + 1;
            }
            if (pos + len > pending_.size()) break;
            printHex("computer", {pending_.data() + pos, len});
            pos += len;
        }
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(pos));
    }

    std::vector<uint8_t> pending_;
};

std::optional<std::vector<uint8_t>> parseHex(std::istringstream &in) {
    std::vector<uint8_t> bytes;
    std::string word;
    while (in >> word) {
        if (word.empty() || word.size() > 2) return std::nullopt;
        char *end = nullptr;
        const unsigned long v = std::strtoul(word.c_str(), &end, 16);
        if (*end != '\0') return std::nullopt;
        bytes.push_back(static_cast<uint8_t>(v));
    }
    return bytes;
}

void onePass(padb_core &core) {
    padb_task_take_request(core);
    Com_ProcessComBuf(core, PADB_PANEL);
    pot_check_all(core, PADB_PANEL);
    midi_flush(core);
    Com_ProcessComBuf(core, PADB_COMPUTER);
    pot_check_all(core, PADB_COMPUTER);
}

void feed(padb_core &core, const std::vector<uint8_t> &bytes, bool fromPanel) {
    size_t taken = 0;
    if (fromPanel) {
        taken = com_rx_from_panel(core, bytes);
    } else {
        for (size_t pos = 0; pos < bytes.size(); pos += 3) {
            const size_t n = std::min<size_t>(3, bytes.size() - pos);
            const size_t got = com_rx_from_computer(core, {bytes.data() + pos, n});
            taken += got;
            if (got < n) break;
        }
    }
    if (taken < bytes.size())
        std::fprintf(stderr, "pb_feed: ring full, %zu bytes not taken\n", bytes.size() - taken);
}

int usage() {
    std::fprintf(stderr, "usage: pb_feed --resources DIR --channel N  (commands on standard input)\n");
    return 1;
}

} // namespace

int main(int argc, char **argv) {
    std::string resources;
    int channel = -1;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--resources") {
            resources = argv[i + 1];
        } else if (option == "--channel") {
            char *end = nullptr;
            const long v = std::strtol(argv[i + 1], &end, 10);
            if (*end != '\0' || v < 0 || v > 15) return usage();
            channel = static_cast<int>(v);
        } else {
            return usage();
        }
    }
    if (argc % 2 == 0 || resources.empty() || channel < 0) return usage();

    FeedSink sink;
    static padb_core core;
    padb_core_init(core, &sink);
    padb_set_channel(core, channel);
    if (pot_read_config(core, resources) != 0) return 2;
    sl_load(core, resources);

    int status = 0;
    std::string line;
    long lineNo = 0;
    while (std::getline(std::cin, line)) {
        ++lineNo;
        std::istringstream in(line);
        std::string command;
        if (!(in >> command) || command[0] == '#') continue;
        if (command == "panel" || command == "computer") {
            const auto bytes = parseHex(in);
            if (!bytes) {
                std::fprintf(stderr, "pb_feed: line %ld: bad hex bytes\n", lineNo);
                status = 1;
                continue;
            }
            feed(core, *bytes, command == "panel");
        } else if (command == "pass") {
            long count = 1;
            std::string word;
            if (in >> word) {
                char *end = nullptr;
                count = std::strtol(word.c_str(), &end, 10);
                if (*end != '\0' || count < 0 || count > kMaxPasses) {
                    std::fprintf(stderr, "pb_feed: line %ld: bad pass count\n", lineNo);
                    status = 1;
                    continue;
                }
            }
            for (long i = 0; i < count; ++i) onePass(core);
        } else {
            std::fprintf(stderr, "pb_feed: line %ld: unknown command %s\n", lineNo, command.c_str());
            status = 1;
        }
        std::fflush(stdout);
    }
    return status;
}
