// The pop-up window on the display: a centred, undecorated pop-up window holding the pane; the
// widget behind is greyed and insensitive while it shows.
#include "lcd/popups/lcd_popup.h"

#include "lcd/window/lcd_label.h"
#include "lcd/popups/lcd_popup_pane.h"
#include "lcd/popups/lcd_popup_policy.h"
#include "lcd/popups/lcd_popup_view.h"
#include "lcd/window/lcd_window.h"
#include "lcd/shell/lcd_wrapper.h"

namespace {

// Window border around the pane, in pixels.
constexpr int kBorder = 8;
constexpr int kValueFontSize = 12;
// The option list is 16 pixels narrower than the pop-up's table width.
constexpr int kListMargin = 16;
constexpr int kListSpacing = 4;

// Takes the slot by reference so it is left null. A null slot is left as it is.
void destroyChild(GtkWidget *&w) {
    if (w) gtk_widget_destroy(w);
    w = nullptr;
}

// Draws through the GTK pop-up window and its pane. main_ is the widget greyed behind the pop-up.
class WindowView : public lcd_popup_view {
  public:
    WindowView(GtkWidget *window, GtkWidget *main, LCDPopupPane *pane) : window_(window), main_(main), pane_(pane) {
        // Weak pointer: if the main widget is destroyed first, GTK sets main_ to null, and show
        // and hide then skip it.
        if (main_) g_object_add_weak_pointer(G_OBJECT(main_), reinterpret_cast<gpointer *>(&main_));
    }
    ~WindowView() override {
        // Unregisters the weak pointer so GTK never writes into a deleted view.
        if (main_) g_object_remove_weak_pointer(G_OBJECT(main_), reinterpret_cast<gpointer *>(&main_));
    }
    // Not copyable: GTK holds the address of main_ through the weak pointer.
    WindowView(const WindowView &) = delete;
    WindowView &operator=(const WindowView &) = delete;

    void clear() override {
        GtkWidget *list = GTK_WIDGET(pane_->list);
        destroyChild(list);
        pane_->list = nullptr;
        destroyChild(pane_->bpmlabel);
        destroyChild(pane_->img);
        // desc is dropped with the widgets. The label's text stays until the next set_up.
        pane_->desc = nullptr;
    }

    void set_up(const lcd_popup_content &c) override {
        const LCD_Popup &row = *c.row;
        pane_->popup_params = c.row;
        pane_->desc = c.desc;
        lcd_set_label_text(pane_->label, c.text.c_str());
        if (row.listrows > 0) {
            // The list works on c.lp, the cursor owned by the pop-up system, and on c.options,
            // which stay valid until the next clear.
            GtkWidget *list = lcd_static_list_new(c.lp, c.options.data(), nullptr, static_cast<int>(c.options.size()));
            pane_->list = LCD_LIST(list);
            gtk_widget_set_size_request(list, row.width - kListMargin, -1);
            gtk_box_pack_start(GTK_BOX(pane_->vbox), list, FALSE, FALSE, 0);
            gtk_box_set_spacing(GTK_BOX(pane_->vbox), kListSpacing);
        } else {
            gtk_box_set_spacing(GTK_BOX(pane_), 0);
        }
        if (c.has_value) {
            // Effect names are centred; dial values are right-justified.
            const bool fx = lcd_popup_is_fx_rotate(row.id);
            pane_->bpmlabel = lcd_new_gtk_label(c.value.c_str(), kValueFontSize, false,
                                                fx ? GTK_JUSTIFY_CENTER : GTK_JUSTIFY_RIGHT, -1, -1);
            gtk_box_pack_start(GTK_BOX(pane_->vbox), pane_->bpmlabel, FALSE, FALSE, 0);
        }
        // The width sets where the text wraps. Its height is its own: GTK places a label in its
        // room by its request, and a request of one short line put the lines of a longer text
        // below the pane.
        gtk_widget_set_size_request(pane_->label, row.width, -1);
        // The pane and the window both take the table row's size, so each pop-up id has a fixed
        // size.
        gtk_widget_set_size_request(GTK_WIDGET(pane_), row.width, row.height);
        gtk_window_resize(GTK_WINDOW(window_), row.width, row.height);
        // set_up runs for every pop-up, but the key handler is connected only once for the
        // window's lifetime.
        if (!keyConnected_) {
            g_signal_connect(window_, "key_press_event", G_CALLBACK(lcd_keyboard_handler), nullptr);
            keyConnected_ = true;
        }
        gtk_widget_show_all(GTK_WIDGET(pane_));
    }

    void show() override {
        if (main_) {
            GtkStyle *style = gtk_widget_get_style(main_);
            // Paints the main widget in its insensitive background colour before making it
            // insensitive, so it reads as greyed.
            gtk_widget_modify_bg(main_, GTK_STATE_NORMAL, &style->bg[GTK_STATE_INSENSITIVE]);
            gtk_widget_set_sensitive(main_, FALSE);
        }
        gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
        // A window already shown keeps its place when the next request (one that waited, or one
        // that covers it) takes it over: it is centred anew at its new size.
        if (gtk_widget_get_visible(window_)) recentre();
        // A window not yet shown is centred by GTK_WIN_POS_CENTER alone.
        gtk_widget_show(window_);
    }

    void hide() override {
        gtk_widget_hide(window_);
        if (main_) {
            gtk_widget_set_sensitive(main_, TRUE);
            // A null colour drops the override set in show.
            gtk_widget_modify_bg(main_, GTK_STATE_NORMAL, nullptr);
        }
    }

    void set_value(const std::string &text, bool markup) override {
        // Only pop-ups with a value label (has_value) take a value; others ignore the call.
        if (!pane_->bpmlabel) return;
        if (markup) gtk_label_set_markup(GTK_LABEL(pane_->bpmlabel), text.c_str());
        else lcd_set_label_text(pane_->bpmlabel, text.c_str());
    }

    void move(int shift) override {
        // Moves the list's highlight through its own move signal. Pop-ups without a list ignore
        // it.
        if (pane_->list) g_signal_emit(pane_->list, lcd_signals[LIST_MOVE_SIGNAL], 0, shift);
    }

  private:
    void recentre() {
        GtkRequisition size{};
        // Centres by the window's size request, not its current allocation, because the new size
        // may not have been applied yet.
        gtk_widget_size_request(window_, &size);
        GdkScreen *screen = gtk_window_get_screen(GTK_WINDOW(window_));
        gtk_window_move(GTK_WINDOW(window_), (gdk_screen_get_width(screen) - size.width) / 2,
                        (gdk_screen_get_height(screen) - size.height) / 2);
    }

    GtkWidget *window_;
    GtkWidget *main_;
    LCDPopupPane *pane_;
    bool keyConnected_ = false;
};

// Both globals are null before start and after destroy.
GtkWidget *popupWindow = nullptr;
WindowView *windowView = nullptr;

} // namespace

void lcd_start_popup_system(GtkWidget **main) {
    // A second start does nothing, so the window and view are made once.
    if (popupWindow) return;
    popupWindow = gtk_window_new(GTK_WINDOW_POPUP);
    gtk_window_set_position(GTK_WINDOW(popupWindow), GTK_WIN_POS_CENTER);
    gtk_window_set_decorated(GTK_WINDOW(popupWindow), FALSE);
    gtk_container_set_border_width(GTK_CONTAINER(popupWindow), kBorder);
    gtk_widget_set_name(popupWindow, "pop_up_window");
    GtkWidget *pane = lcd_popup_pane_new();
    gtk_container_add(GTK_CONTAINER(popupWindow), pane);
    // With no main widget passed, nothing is greyed behind pop-ups.
    windowView = new WindowView(popupWindow, main ? *main : nullptr, LCD_POPUP_PANE(pane));
    lcd_popup_set_view(windowView);
}

void lcd_destroy_popup_system() {
    // The pop-up system is reset and given back its window-less view before the view is deleted,
    // so it never calls a deleted view.
    lcd_popup_reset();
    lcd_popup_set_view(nullptr);
    delete windowView;
    windowView = nullptr;
    if (popupWindow) gtk_widget_destroy(popupWindow);
    popupWindow = nullptr;
}

LCDPopupPane *lcd_get_popup_pane() {
    if (!popupWindow) return nullptr;
    GtkWidget *child = gtk_bin_get_child(GTK_BIN(popupWindow));
    // Null before the system starts, after it is destroyed, or if the window holds no child.
    return child ? LCD_POPUP_PANE(child) : nullptr;
}
