// The application and resource folders: the build's and the program's defaults, and the
// variables that move them.
#include "platform/appdirs.h"
#include "sys/proc/globals.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// The null environment pointers are unset rather than set empty; both cases must fall back to the
// defaults.
struct DirCase {
    const char *app_env;      // DECKHOST_APP_DIR, null for unset
    const char *resource_env; // DECKHOST_RESOURCE_DIR, null for unset
    const char *working_path; // WORKING_PATH
    std::string app;
    std::string resources;
};

void setOrUnset(const char *name, const char *value) {
    if (value != nullptr)
        setenv(name, value, 1);
    else
        unsetenv(name);
}

TEST(AppDirs, DefaultsAndOverrides) {
    // Unset or empty variables give ORV_APP_DIR and WORKING_PATH plus "/../resources", or "" with
    // no working path. Trailing slashes are trimmed, but a lone "/" is kept.
    const DirCase cases[] = {
        {nullptr, nullptr, "/u/bin", ORV_APP_DIR, "/u/bin/../resources"},
        {"", "", "/u/bin", ORV_APP_DIR, "/u/bin/../resources"},
        {nullptr, nullptr, nullptr, ORV_APP_DIR, ""},
        {"/data/app", "/data/res", "/u/bin", "/data/app", "/data/res"},
        {"/data/app//", "/data/res/", nullptr, "/data/app", "/data/res"},
        {"/", "/", nullptr, "/", "/"},
    };
    // WORKING_PATH is a global the two functions read; it is restored at the end so later tests
    // see the program's own value.
    char *saved = WORKING_PATH;
    for (const DirCase &c : cases) {
        SCOPED_TRACE(c.app_env != nullptr ? c.app_env : "(unset)");
        setOrUnset("DECKHOST_APP_DIR", c.app_env);
        setOrUnset("DECKHOST_RESOURCE_DIR", c.resource_env);
        // WORKING_PATH points into this string's buffer, so the string must live until both calls
        // below have run.
        std::string working = c.working_path != nullptr ? c.working_path : "";
        WORKING_PATH = c.working_path != nullptr ? working.data() : nullptr;
        EXPECT_EQ(platform_app_dir(), c.app);
        EXPECT_EQ(platform_resource_dir(), c.resources);
    }
    WORKING_PATH = saved;
    // Both variables are cleared so tests that run later get the defaults.
    unsetenv("DECKHOST_APP_DIR");
    unsetenv("DECKHOST_RESOURCE_DIR");
}

} // namespace
