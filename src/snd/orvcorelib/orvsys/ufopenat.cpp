/*
 * Passes the caller's folder descriptor to ufopen's opener.
 */
#include "orvsys/openstream.h"
#include "orvsys/ufopen.h"

FILE *ufopenat(int folderFd, const char *name, const char *mode) {
    return orv::detail::openStream(folderFd, name, mode);
}
