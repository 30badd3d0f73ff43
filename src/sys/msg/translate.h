// Translations. Every lookup, on any thread, goes through sys_gettext under a shared lock that
// the language switch takes exclusively: changing LANGUAGE and LANG with setenv while another
// thread reads the environment inside gettext is a data race. Not for the real-time threads
// (the lock may wait).
#pragma once

// Marks a text that is looked up later (a table's entry) for the catalogues. Returns msgid.
constexpr const char *sys_gettext_noop(const char *msgid) {
    return msgid;
}

// Returns: the translation of msgid in the program's domain "deckhost" (msgid itself when
// there is none). The text stays valid for the life of the process.
const char *sys_gettext(const char *msgid);

// Binds the domain "deckhost" to folder (…/resources/locale) and makes it the text domain.
void sys_bind_text_domain(const char *folder);

// 0 "en_US.utf8", 1 "fr_FR.utf8", 2 "de_DE.utf8", 3 "es_ES.utf8": sets LANGUAGE and LANG and
// makes the next lookups reload the catalogue. Returns: false, with nothing changed, for any
// other value.
bool sys_set_language(int lang);
