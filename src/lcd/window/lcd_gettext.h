// The interface's names for the translation helper of the system core (sys/msg/translate.h), which
// every module's lookups share.
#pragma once

// Returns: sys_gettext(msgid).
const char *lcd_gettext(const char *msgid);

// Binds the domain "deckhost" to folder (…/resources/locale) and makes it the text domain.
void lcd_bind_text_domain(const char *folder);

// 0 "en_US.utf8", 1 "fr_FR.utf8", 2 "de_DE.utf8", 3 "es_ES.utf8": sets LANGUAGE and LANG and
// makes the next lookups reload the catalogue. Any other value prints
// "LCD: ERROR! No languange set in DB" and changes nothing.
void lcd_set_language(int lang);
