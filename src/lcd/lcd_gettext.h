// Translations. Every lookup, on any thread, goes through lcd_gettext under a shared lock that
// the language switch takes exclusively: changing LANGUAGE and LANG with setenv while another
// thread reads the environment inside gettext is a data race.
#pragma once

// Returns: the translation of msgid in the interface's domain "deckhost" (msgid itself when
// there is none). The text stays valid for the life of the process.
const char *lcd_gettext(const char *msgid);

// Binds the domain "deckhost" to folder (…/resources/locale) and makes it the text domain.
void lcd_bind_text_domain(const char *folder);

// 0 "en_US.utf8", 1 "fr_FR.utf8", 2 "de_DE.utf8", 3 "es_ES.utf8": sets LANGUAGE and LANG and
// makes the next lookups reload the catalogue. Any other value prints
// "LCD: ERROR! No languange set in DB" and changes nothing.
void lcd_set_language(int lang);
