/*
 * Thin forwarders of the interface's translation calls to the system core's translation helper. A
 * failed language change is printed.
 */
#include "lcd/window/lcd_gettext.h"

#include "sys/msg/translate.h"

#include <cstdio>

const char *lcd_gettext(const char *msgid) {
    return sys_gettext(msgid);
}

void lcd_bind_text_domain(const char *folder) {
    sys_bind_text_domain(folder);
}

void lcd_set_language(int lang) {
    if (!sys_set_language(lang)) std::printf("LCD: ERROR! No languange set in DB\n");
}
