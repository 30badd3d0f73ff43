// The status bar's busy, scanning and analysis icon: which theme picture shows follows from
// whether drives are being scanned, analyses are counted, or a long job is busy.
#pragma once

void lcd_state_set_devices_scanning();
void lcd_state_set_devices_loaded();
void lcd_state_set_start_analysis();
void lcd_state_set_end_analysis();
void lcd_state_set_busy_icon();
void lcd_state_remove_busy_icon();
bool lcd_state_get_devices_scanning();
// Start-up values: not scanning, no analyses.
void lcd_status_icon_reset();
