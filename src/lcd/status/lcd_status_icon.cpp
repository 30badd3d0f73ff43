/*
 * Picks the status bar's scanning, analysing, inactive or busy picture from two shared values:
 * whether drives are being scanned and a count of started analyses. Scanning outranks analysis in
 * every choice, and removing the busy picture falls back to whichever of the other three applies
 * at that moment. lcd_status_icon_reset restores both values but does not redraw the icon.
 */
#include "lcd/status/lcd_status_icon.h"

#include "lcd/status/lcd_status_bar.h"

namespace {

constexpr const char *kScanning = "/gtk-2.0/Scanning_Icon.gif";
constexpr const char *kAnalysing = "/gtk-2.0/Analyze_Icon.png";
constexpr const char *kInactive = "/gtk-2.0/Scanning_Inactive.png";
constexpr const char *kBusy = "/gtk-2.0/Busy_Icon.gif";

bool scanning = false;
int analyses = 0;

const char *idleIcon() {
    if (scanning) return kScanning;
    return analyses > 0 ? kAnalysing : kInactive;
}

} // namespace

void lcd_state_set_devices_scanning() {
    scanning = true;
    lcd_status_icon(kScanning);
}

void lcd_state_set_devices_loaded() {
    scanning = false;
    lcd_status_icon(analyses > 0 ? kAnalysing : kInactive);
}

void lcd_state_set_start_analysis() {
    ++analyses;
    if (!scanning) lcd_status_icon(kAnalysing);
}

void lcd_state_set_end_analysis() {
    // Ending one analysis clears the whole count, so the analysing picture goes even when several
    // analyses were started.
    analyses = 0;
    lcd_status_icon(scanning ? kScanning : kInactive);
}

void lcd_state_set_busy_icon() {
    lcd_status_icon(kBusy);
}

void lcd_state_remove_busy_icon() {
    lcd_status_icon(idleIcon());
}

bool lcd_state_get_devices_scanning() {
    return scanning;
}

void lcd_status_icon_reset() {
    scanning = false;
    analyses = 0;
}
