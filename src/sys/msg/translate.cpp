/*
 * Wraps gettext so that lookups share a lock that binding and language switching take exclusively.
 */
#include "sys/msg/translate.h"

#include <array>
#include <cstdlib>
#include <libintl.h>
#include <mutex>
#include <shared_mutex>

// glibc's catalogue generation: bumping it makes gettext look the catalogue up again.
extern "C" int _nl_msg_cat_cntr;

namespace {

constexpr const char *kDomain = "deckhost";
constexpr std::array<const char *, 4> kLanguages = {"en_US.utf8", "fr_FR.utf8", "de_DE.utf8", "es_ES.utf8"};

std::shared_mutex &languageLock() {
    // A function-local static is built on first use, so a lookup from another file's static
    // initialiser still finds it ready.
    static std::shared_mutex lock;
    return lock;
}

} // namespace

const char *sys_gettext(const char *msgid) {
    std::shared_lock lock(languageLock());
    return dgettext(kDomain, msgid);
}

void sys_bind_text_domain(const char *folder) {
    std::unique_lock lock(languageLock());
    bindtextdomain(kDomain, folder);
    bind_textdomain_codeset(kDomain, "UTF-8");
    textdomain(kDomain);
}

bool sys_set_language(int lang) {
    // The range check comes before the lock, so a bad value changes nothing and never waits.
    if (lang < 0 || lang >= static_cast<int>(kLanguages.size())) return false;
    std::unique_lock lock(languageLock());
    setenv("LANGUAGE", kLanguages[lang], 1);
    setenv("LANG", kLanguages[lang], 1);
    ++_nl_msg_cat_cntr;
    return true;
}
