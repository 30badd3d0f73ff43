// deckhost's command line from untrusted bytes: NUL-separated arguments. The parse must stay
// inside the arguments and agree with what the options mean: "-q", "-v", "-s" and "-m" in any
// clusters set their switches; "-?", "--help" (or any long option) and any other letter ask for
// the usage; "--" ends the options and other words are skipped.
#include "args_fuzz_support.h"
#include "bgn/bgn_startup.h"
#include "sys/proc/globals.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kMaxArgs = 64;

struct Outcome {
    bool go_on = true;
    bool queries = false;
    bool verbose_output = false;
    bool swap = false;
};

// What the options mean, read without getopt.
Outcome expected(const std::vector<std::string> &args) {
    Outcome o;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string &a = args[i];
        if (a == "--") break;
        if (a.size() < 2 || a[0] != '-') continue;
        if (a[1] == '-') return Outcome{false};
        for (std::size_t j = 1; j < a.size(); ++j) {
            switch (a[j]) {
            case 'q':
                o.queries = true;
                break;
            case 'v':
                o.verbose_output = true;
                break;
            case 's':
                o.swap = true;
                break;
            case 'm':
                break;
            default:
                return Outcome{false};
            }
        }
    }
    return o;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    argsfuzz::quiet();
    std::vector<std::string> args = argsfuzz::split(data, size, kMaxArgs);
    args.insert(args.begin(), "deckhost");
    const Outcome want = expected(args);

    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    print_queries = verbose = swap_hp_main = false;
    const bool go_on = bgn_parse_options(static_cast<int>(args.size()), argv.data());
    if (go_on != want.go_on) std::abort();
    if (go_on &&
        (print_queries != want.queries || verbose != want.verbose_output || swap_hp_main != want.swap))
        std::abort();
    return 0;
}
