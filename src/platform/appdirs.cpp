// The application and resource folders.
#include "platform/appdirs.h"

#include "sys/proc/globals.h"

#include <cstdlib>

#ifndef ORV_APP_DIR
#error "ORV_APP_DIR names the application folder; src/platform/CMakeLists.txt sets it"
#endif

namespace {

const char *fromEnvironment(const char *name) {
    const char *value = std::getenv(name);
    // An empty variable counts as unset, so the built-in folder applies.
    return value != nullptr && *value != '\0' ? value : nullptr;
}

std::string withoutTrailingSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

} // namespace

std::string platform_app_dir() {
    const char *dir = fromEnvironment("DECKHOST_APP_DIR");
    return withoutTrailingSlash(dir != nullptr ? dir : ORV_APP_DIR);
}

std::string platform_resource_dir() {
    if (const char *dir = fromEnvironment("DECKHOST_RESOURCE_DIR")) return withoutTrailingSlash(dir);
    if (WORKING_PATH == nullptr) return {};
    // Only the variable's value is stripped of trailing slashes; this path is built as is.
    return std::string(WORKING_PATH) + "/../resources";
}
