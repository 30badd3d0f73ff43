/*
 * Resolves the path from the working folder through ufopenat's opener.
 */
#include "orvsys/ufopen.h"
#include "orvsys/openstream.h"

FILE *ufopen(const char *filename, const char *mode) {
    return orv::detail::openStream(AT_FDCWD, filename, mode);
}
