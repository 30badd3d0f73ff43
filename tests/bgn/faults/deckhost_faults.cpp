// deckhost for the supervisor's tests: the unit's start-up and supervisor over puppet modules
// that can be told to fail, crash, hang or ask for a shutdown.
#include "bgn/faults/puppet_modules.h"

int main(int argc, char **argv) {
    const std::vector<bgn_module> modules = puppet_module_table(bgn_module_table());
    return bgn_run(argc, argv, modules);
}
