#include "lcd/window/lcd_label_fit.h"

#include "lcd/window/lcd_label.h"

#include <cmath>
#include <cstring>

namespace {

constexpr int kStep = PANGO_SCALE / 2; // half a point
constexpr const char *kEllipsis = "\u2026";
constexpr const char *kWholeKey = "lcd-fit-whole";
constexpr const char *kShownKey = "lcd-fit-shown";
constexpr const char *kRequestKey = "lcd-fit-request";

struct Room {
    int along = 0;  // the text's length may take this many pixels
    int across = 0; // and its lines this many
};

bool turned(GtkLabel *label) {
    const double angle = std::fmod(std::fabs(gtk_label_get_angle(label)), 180.0);
    return std::fabs(angle - 90.0) < 1.0;
}

// The room along a box's axis that its other visible children leave: their requests, their
// padding and the spacing between them.
int boxRoom(GtkBox *box, GtkWidget *label, bool horizontal) {
    const int total = horizontal ? GTK_WIDGET(box)->allocation.width : GTK_WIDGET(box)->allocation.height;
    int used = 0, shown = 0;
    GList *children = gtk_container_get_children(GTK_CONTAINER(box));
    for (GList *c = children; c; c = c->next) {
        GtkWidget *child = GTK_WIDGET(c->data);
        if (!gtk_widget_get_visible(child)) continue;
        ++shown;
        gboolean expand = FALSE, fill = FALSE;
        guint padding = 0;
        GtkPackType pack = GTK_PACK_START;
        gtk_box_query_child_packing(box, child, &expand, &fill, &padding, &pack);
        used += 2 * static_cast<int>(padding);
        if (child == label) continue;
        GtkRequisition req{};
        gtk_widget_get_child_requisition(child, &req);
        used += horizontal ? req.width : req.height;
    }
    g_list_free(children);
    if (shown > 1) used += gtk_box_get_spacing(box) * (shown - 1);
    return total - used;
}

Room roomOf(GtkLabel *label) {
    GtkWidget *w = GTK_WIDGET(label);
    int width = w->allocation.width, height = w->allocation.height;
    GtkWidget *parent = gtk_widget_get_parent(w);
    if (parent && GTK_IS_HBOX(parent)) {
        width = boxRoom(GTK_BOX(parent), w, true);
        height = parent->allocation.height;
    } else if (parent && GTK_IS_VBOX(parent)) {
        width = parent->allocation.width;
        height = boxRoom(GTK_BOX(parent), w, false);
    }
    gint xpad = 0, ypad = 0;
    gtk_misc_get_padding(GTK_MISC(label), &xpad, &ypad);
    width -= 2 * xpad;
    height -= 2 * ypad;
    return turned(label) ? Room{height, width} : Room{width, height};
}

int startSize(GtkLabel *label) {
    const int points = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(label), LCD_LABEL_SIZE_KEY));
    return (points > 0 ? points : LCD_LABEL_FLOOR_PT) * PANGO_SCALE;
}

PangoAttrList *attrsAt(GtkLabel *label, int size) {
    PangoAttrList *own = gtk_label_get_attributes(label);
    PangoAttrList *attrs = own ? pango_attr_list_copy(own) : pango_attr_list_new();
    pango_attr_list_change(attrs, pango_attr_size_new(size));
    return attrs;
}

// Whether text laid out as label lays it out, at size, keeps inside room.
bool fits(GtkLabel *label, const std::string &text, int size, Room room) {
    PangoLayout *layout = gtk_widget_create_pango_layout(GTK_WIDGET(label), text.c_str());
    lcd_label_apply_tab_stops(GTK_WIDGET(label), layout);
    PangoAttrList *attrs = attrsAt(label, size);
    pango_layout_set_attributes(layout, attrs);
    pango_attr_list_unref(attrs);
    if (gtk_label_get_line_wrap(label)) {
        pango_layout_set_wrap(layout, gtk_label_get_line_wrap_mode(label));
        pango_layout_set_width(layout, room.along * PANGO_SCALE);
    }
    PangoRectangle logical{};
    pango_layout_get_pixel_extents(layout, nullptr, &logical);
    g_object_unref(layout);
    return logical.width <= room.along && logical.height <= room.across;
}

// Returns: the longest beginning of text that, with an ellipsis, fits at size (the ellipsis
// alone when none does).
std::string shortened(GtkLabel *label, const std::string &text, int size, Room room) {
    const glong chars = g_utf8_strlen(text.c_str(), -1);
    auto withEllipsis = [&](glong n) {
        const char *end = g_utf8_offset_to_pointer(text.c_str(), n);
        std::string s(text.c_str(), end);
        while (!s.empty() && (s.back() == ' ' || s.back() == '\n')) s.pop_back();
        return s + kEllipsis;
    };
    glong lo = 0, hi = chars; // withEllipsis(lo) is taken to fit; hi does not need to
    while (hi - lo > 1) {
        const glong mid = (lo + hi) / 2;
        if (fits(label, withEllipsis(mid), size, room)) lo = mid;
        else hi = mid;
    }
    return withEllipsis(lo);
}

void setShown(GtkLabel *label, const std::string &text) {
    g_object_set_data_full(G_OBJECT(label), kShownKey, g_strdup(text.c_str()), g_free);
    if (std::strcmp(gtk_label_get_text(label), text.c_str()) == 0) return;
    // A text in a colour of its own (markup) keeps its colour when shortened.
    if (const char *colour = static_cast<const char *>(g_object_get_data(G_OBJECT(label), "colour")))
        lcd_set_label_text_colour(GTK_WIDGET(label), text.c_str(), std::string(colour).c_str());
    else
        gtk_label_set_text(label, text.c_str());
}

int drawnSize(GtkLabel *label) {
    PangoAttrList *attrs = gtk_label_get_attributes(label);
    if (!attrs) return 0;
    PangoAttrIterator *it = pango_attr_list_get_iterator(attrs);
    const PangoAttribute *size = pango_attr_iterator_get(it, PANGO_ATTR_SIZE);
    const int value = size ? reinterpret_cast<const PangoAttrInt *>(size)->value : 0;
    pango_attr_iterator_destroy(it);
    return value;
}

void fit(GtkLabel *label) {
    const Room room = roomOf(label);
    if (room.along <= 1 || room.across <= 1) return; // not laid out yet
    // A text set since the last fit is the new whole text.
    const char *shown = static_cast<const char *>(g_object_get_data(G_OBJECT(label), kShownKey));
    const char *now = gtk_label_get_text(label);
    if (!shown || std::strcmp(shown, now) != 0)
        g_object_set_data_full(G_OBJECT(label), kWholeKey, g_strdup(now), g_free);
    const std::string whole = static_cast<const char *>(g_object_get_data(G_OBJECT(label), kWholeKey));

    const int floor = LCD_LABEL_FLOOR_PT * PANGO_SCALE;
    int size = startSize(label);
    while (size > floor && !fits(label, whole, size, room)) size -= kStep;
    if (size < floor) size = floor;
    // Shortening helps a text that is too long, not a room too low for any line: there the
    // whole text stays.
    const bool shorten = !fits(label, whole, size, room) && fits(label, kEllipsis, size, room);
    const std::string text = shorten ? shortened(label, whole, size, room) : whole;
    if (drawnSize(label) != size) {
        PangoAttrList *attrs = attrsAt(label, size);
        gtk_label_set_attributes(label, attrs);
        pango_attr_list_unref(attrs);
    }
    setShown(label, text);
}

void onAllocate(GtkWidget *label, GtkAllocation *, gpointer) {
    fit(GTK_LABEL(label));
    // A label draws its text where its requisition places it in its room. A fit changes that
    // requisition while the window is being laid out, and the label may be drawn before the
    // new one is taken; the allocation that follows is the same room and draws nothing again.
    const int request = (label->requisition.width << 16) | (label->requisition.height & 0xFFFF);
    if (GPOINTER_TO_INT(g_object_get_data(G_OBJECT(label), kRequestKey)) != request) {
        g_object_set_data(G_OBJECT(label), kRequestKey, GINT_TO_POINTER(request));
        gtk_widget_queue_draw(label);
    }
}

} // namespace

void lcd_label_fit(GtkWidget *label) {
    if (!label || !GTK_IS_LABEL(label)) return;
    g_signal_connect_after(label, "size-allocate", G_CALLBACK(onAllocate), nullptr);
}

std::string lcd_label_whole_text(GtkWidget *label) {
    if (!label || !GTK_IS_LABEL(label)) return "";
    const char *shown = static_cast<const char *>(g_object_get_data(G_OBJECT(label), kShownKey));
    const char *now = gtk_label_get_text(GTK_LABEL(label));
    const char *whole = static_cast<const char *>(g_object_get_data(G_OBJECT(label), kWholeKey));
    return shown && whole && std::strcmp(shown, now) == 0 ? whole : now;
}

double lcd_label_drawn_size(GtkWidget *label) {
    if (!label || !GTK_IS_LABEL(label)) return 0;
    return static_cast<double>(drawnSize(GTK_LABEL(label))) / PANGO_SCALE;
}
