// The screen wrapper: the one widget on the screen, with the status bar on top, the main pane
// below it and four context buttons down each side whose labels the current screen sets.
// Interface thread only; the screen state it stands for lives in lcd_state.
#pragma once

#include <gtk/gtk.h>

#include <array>

enum LCD_GTK_Signals : int {
    SCREEN_CHANGE_SIGNAL,
    TREE_CHANGE_SIGNAL,
    TREE_APPEND_SIGNAL,
    UPDATE_STATUSBAR_SIGNAL,
    UPDATE_BUTTON_SIGNAL,
    FLASH_BUTTON_SIGNAL,
    LIGHT_BUTTON_SIGNAL,
    DOUSE_BUTTON_SIGNAL,
    LIST_MOVE_SIGNAL,        // LCDList: move the highlight (int shift)
    UPDATE_TEXT_LIST_SIGNAL, // LCDList: rebuild the rows
    SET_POPUP_SIGNAL,        // LCDPopupPane
    LCD_LAST_SIGNAL
};
extern guint lcd_signals[LCD_LAST_SIGNAL];

inline constexpr int LCD_SIDE_BUTTONS = 8;
// The label that hides a side button.
inline constexpr const char *LCD_BUTTON_OFF = "__off__";

struct LCDScreenWrapper {
    GtkHBox parent;
    GtkWidget *side_btns[LCD_SIDE_BUTTONS];
    GtkWidget *main_pane_align;
    GtkWidget *main_pane;
    // Copies owned by the wrapper: a screen's label texts may not outlive its call.
    char *button_text[LCD_SIDE_BUTTONS];
    int button_state[LCD_SIDE_BUTTONS];
    void (*button_handler)();
    // The status bar (lcd_status_bar): index 0 deck A, 1 deck B.
    GtkWidget *status_menu_bar;
    GtkWidget *title_A, *artist_A, *time_A, *title_B, *artist_B, *time_B;
    GtkWidget *tempo_label[2], *tempo_value[2], *bpm_label[2], *bpm_value[2], *fx_label[2], *fx_value[2];
    GtkWidget *decka_ply_state, *deckb_ply_state, *decka_deviation, *deckb_deviation;
    GtkWidget *autodjicon, *scanningicon;
};

struct LCDScreenWrapperClass {
    GtkHBoxClass parent_class;
};

GType lcd_screen_wrapper_get_type();
#define LCD_SCREEN_WRAPPER(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), lcd_screen_wrapper_get_type(), LCDScreenWrapper))
#define LCD_IS_SCREEN_WRAPPER(obj) (G_TYPE_CHECK_INSTANCE_TYPE((obj), lcd_screen_wrapper_get_type()))

// Returns: a new wrapper (the current screen from now on) showing the start-up picture, every
// side button off.
GtkWidget *lcd_screen_wrapper_new();
// Returns: the current wrapper, or null before one is made / after it is destroyed.
LCDScreenWrapper *lcd_get_screen_widget();
// Returns: the widget in the main pane, or null without a wrapper.
GtkWidget *lcd_get_pane_widget();

// Label of one side button (0..3 left, 4..7 right): the same text again changes nothing;
// "__off__" hides the button; another text becomes a label turned towards the screen.
void lcd_set_context_button(int button, const char *text, bool left_side);
// Applies the stored label and state of button btn and shows it (unless it is off).
void lcd_update_button(LCDScreenWrapper *wrapper, int btn);
// Button state active / normal; flash is active for 100 ms. Buttons outside 0..7 are ignored.
void lcd_light_button(LCDScreenWrapper *wrapper, int btn);
void lcd_douse_button(LCDScreenWrapper *wrapper, int btn);
void lcd_flash_button(LCDScreenWrapper *wrapper, int btn);
// The current wrapper's button btn lit (active) or not; nothing without a wrapper.
void lcd_set_button_light(int btn, bool on);
// Stores a copy of each label that differs from the one held and updates that button; a null
// entry counts as "__off__".
void lcd_update_ctext_btns(LCDScreenWrapper *wrapper, const std::array<const char *, LCD_SIDE_BUTTONS> &labels);
// "screen_change": widget becomes the main pane; the one it replaces is destroyed.
void lcd_set_screen_data(LCDScreenWrapper *wrapper, GtkWidget *widget);

// The current screen's side-button set-up, run again by lcd_reset_side_buttons.
void lcd_set_button_handler(void (*fn)());
void lcd_reset_side_buttons();
// Emits "tree_change" with the main pane: the list that shows is rebuilt.
void lcd_emit_tree_change();
