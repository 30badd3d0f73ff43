// The folders deckhost keeps its own files in: the application folder (the local database,
// the video link, the demo content) and the resource folder (schema scripts, themes).
//   DECKHOST_APP_DIR       the application folder (fixed when the program is built)
//   DECKHOST_RESOURCE_DIR  the resource folder (WORKING_PATH/../resources)
// The environment is read at every call, so that a test may point them elsewhere.
#pragma once

#include <string>

// Returns: the application folder, without a trailing slash.
std::string platform_app_dir();

// Returns: the resource folder, without a trailing slash; empty when neither the variable nor
// WORKING_PATH is set.
std::string platform_resource_dir();
