// What the pop-up system draws through: the pop-up window on the display, or, before the window
// exists, a view that only keeps the option list's cursor.
#pragma once

#include "lcd/window/lcd_list_params.h"
#include "lcd/popups/lcd_popup_table.h"

#include <string>
#include <span>

struct PopupDesc;

struct lcd_popup_content {
    const LCD_Popup *row;
    const PopupDesc *desc;
    std::string text;                 // translated and filled in
    // Option rows (may be fewer than the table's rows): the pop-up system keeps them until the
    // next clear, so a list may hold on to them.
    std::span<const char *const> options;
    LCD_List_Params *lp;              // the option list's cursor, owned by the pop-up system
    bool has_value;                   // a dial's value or the effect name below the text
    std::string value;
};

class lcd_popup_view {
  public:
    virtual ~lcd_popup_view() = default;
    // Drops the content shown (text, options, value): the option texts may go after this.
    virtual void clear() = 0;
    // Builds the pane for c; the option list starts on its cursor.
    virtual void set_up(const lcd_popup_content &c) = 0;
    virtual void show() = 0;
    virtual void hide() = 0;
    // The value label's text; markup for the effect names.
    virtual void set_value(const std::string &text, bool markup) = 0;
    // Moves the option list's highlight by shift rows.
    virtual void move(int shift) = 0;
};

// Installs view (null: back to the window-less view). The view outlives its installation.
void lcd_popup_set_view(lcd_popup_view *view);
