// The command line of deckhost.
#include "bgn/bgn_startup.h"

#include "sys/proc/globals.h"

#include <cstdio>
#include <getopt.h>

namespace {

// "--help" asks for the usage as "-?" does, without getopt's complaint about an unknown option.
constexpr option kLongOptions[] = {{"help", no_argument, nullptr, '?'}, {nullptr, 0, nullptr, 0}};

void printUsage() {
    std::printf("  -m\tenable message tracing %s\n", "(NOT AVAILABLE IN THIS BUILD)");
    std::printf("  -q\tprint all database queries\n");
    std::printf("  -v\tverbose message output\n");
    std::printf("  -s\tswap hp and main outputs\n");
}

} // namespace

bool bgn_parse_options(int argc, char **argv) {
    optind = 0; // a full restart of getopt's scan
    for (int opt; (opt = getopt_long(argc, argv, "mqvs?", kLongOptions, nullptr)) != -1;) {
        switch (opt) {
        case 'q':
            print_queries = true;
            break;
        case 'v':
            verbose = true;
            break;
        case 's':
            swap_hp_main = true;
            break;
        case 'm':
            std::printf("Argument '-m' ignored because message tracing is not available in this build.\n");
            break;
        default:
            printUsage();
            return false;
        }
    }
    return true;
}
