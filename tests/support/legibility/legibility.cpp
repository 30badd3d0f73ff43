/*
 * Checks a shown GTK 2 window for text a user could not read. legibility_check_window first
 * captures the window's pixels, forces a full redraw and captures them again, and reports "stale"
 * when the two differ. Checker then walks every mapped widget from the toplevel. It checks each
 * distinct GtkStyle's colour pairs, and each label and wholly visible tree-view text cell, for
 * glyphs missing from the font, text drawn outside the room that clips it, and contrast measured
 * in one Pixels capture. Contrast is the luminance ratio from legibility_contrast.
 */
#include "legibility/legibility.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>

namespace {

constexpr const char *kStates[] = {"NORMAL", "ACTIVE", "PRELIGHT", "SELECTED", "INSENSITIVE"};

struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
    bool empty() const { return w <= 0 || h <= 0; }
};

// With no overlap, the width or height comes out zero or negative, and callers test empty(). For
// example, {0,0,10,10} and {8,5,10,10} give {8,5,2,5}.
Rect intersect(Rect a, Rect b) {
    const int x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
    const int x1 = std::min(a.x + a.w, b.x + b.w), y1 = std::min(a.y + a.h, b.y + b.h);
    return {x0, y0, x1 - x0, y1 - y0};
}

// Whether inner lies in outer, give or take slack pixels on each side.
bool inside(Rect inner, Rect outer, int slack) {
    // With slack 1, an inner rectangle that starts one pixel left of outer, or ends one pixel past
    // it, still counts as inside.
    return inner.x + slack >= outer.x && inner.y + slack >= outer.y &&
           inner.x + inner.w <= outer.x + outer.w + slack && inner.y + inner.h <= outer.y + outer.h + slack;
}

std::string str(Rect r) {
    char text[64];
    std::snprintf(text, sizeof text, "%d,%d %dx%d", r.x, r.y, r.w, r.h);
    return text;
}

std::string str(legibility_rgb c) {
    char text[16];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", c.r, c.g, c.b);
    return text;
}

// GdkColor channels are 16-bit and only the top byte is kept, so 0xffff becomes 0xff and 0x8080
// becomes 0x80.
legibility_rgb rgbOf(const GdkColor &c) {
    return {c.red >> 8, c.green >> 8, c.blue >> 8};
}

double luminance(legibility_rgb c) {
    auto channel = [](int v) {
        const double s = v / 255.0;
        return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.r) + 0.7152 * channel(c.g) + 0.0722 * channel(c.b);
}

std::string pathOf(GtkWidget *w) {
    gchar *path = nullptr;
    gtk_widget_path(w, nullptr, &path, nullptr);
    std::string out = path ? path : "?";
    g_free(path);
    return out;
}

// The widget's allocation in the toplevel's coordinates.
Rect rectOf(GtkWidget *w, GtkWidget *top) {
    gint x = 0, y = 0;
    // When the widget and the toplevel share no realized coordinates, the result is an empty
    // rectangle, which every check treats as nothing to check.
    if (!gtk_widget_translate_coordinates(w, top, 0, 0, &x, &y)) return {};
    return {x, y, w->allocation.width, w->allocation.height};
}

// The room a widget draws in: its allocation, inside the windows around it that clip what it
// draws (a viewport's row, a list, the window itself).
Rect visibleRoom(GtkWidget *w, GtkWidget *top) {
    // Only ancestors with a GdkWindow of their own clip the room, and the result is finally cut to
    // the toplevel's size.
    Rect room = rectOf(w, top);
    for (GtkWidget *up = gtk_widget_get_parent(w); up && up != top; up = gtk_widget_get_parent(up))
        if (gtk_widget_get_has_window(up)) room = intersect(room, rectOf(up, top));
    return intersect(room, {0, 0, top->allocation.width, top->allocation.height});
}

// One capture of the toplevel, taken at construction and owned until destruction, hence no copies.
// at() reads the first three channels without a bounds check, so callers clip to bounds() first.
class Pixels {
  public:
    explicit Pixels(GtkWidget *top) {
        GdkWindow *w = gtk_widget_get_window(top);
        if (w)
            pixbuf_ = gdk_pixbuf_get_from_drawable(nullptr, w, nullptr, 0, 0, 0, 0, top->allocation.width,
                                                   top->allocation.height);
    }
    ~Pixels() {
        if (pixbuf_) g_object_unref(pixbuf_);
    }
    Pixels(const Pixels &) = delete;
    Pixels &operator=(const Pixels &) = delete;

    bool ok() const { return pixbuf_ != nullptr; }

    legibility_rgb at(int x, int y) const {
        const guchar *p = gdk_pixbuf_get_pixels(pixbuf_) + y * gdk_pixbuf_get_rowstride(pixbuf_) +
                          x * gdk_pixbuf_get_n_channels(pixbuf_);
        return {p[0], p[1], p[2]};
    }

    Rect bounds() const { return {0, 0, gdk_pixbuf_get_width(pixbuf_), gdk_pixbuf_get_height(pixbuf_)}; }

    // The most frequent colour of the rectangle: what the text is drawn on.
    legibility_rgb background(Rect r) const {
        // The key packs r, g and b into one int. The map runs in key order and only a strictly
        // larger count replaces the best, so a tie goes to the lowest packed colour, and an empty
        // rectangle gives black.
        std::map<int, int> counts;
        r = intersect(r, bounds());
        for (int y = r.y; y < r.y + r.h; ++y)
            for (int x = r.x; x < r.x + r.w; ++x) {
                const legibility_rgb c = at(x, y);
                ++counts[(c.r << 16) | (c.g << 8) | c.b];
            }
        int best = 0, bestCount = -1;
        for (const auto &[key, n] : counts)
            if (n > bestCount) best = key, bestCount = n;
        return {(best >> 16) & 0xff, (best >> 8) & 0xff, best & 0xff};
    }

    // The pixel of the rectangle that stands out most from bg: a text's full colour where a
    // glyph covers a whole pixel.
    legibility_rgb standout(Rect r, legibility_rgb bg) const {
        // The start at a ratio of 1.0 means an area of a single colour returns bg itself, and
        // checkContrast then measures a ratio of 1.
        legibility_rgb best = bg;
        double most = 1.0;
        r = intersect(r, bounds());
        for (int y = r.y; y < r.y + r.h; ++y)
            for (int x = r.x; x < r.x + r.w; ++x) {
                const legibility_rgb c = at(x, y);
                const double ratio = legibility_contrast(c, bg);
                if (ratio > most) most = ratio, best = c;
            }
        return best;
    }

  private:
    GdkPixbuf *pixbuf_ = nullptr;
};

// One pass over a toplevel. run() moves the report out, so it is called once per Checker.
// seenStyles_ makes each style shared by many widgets be checked only once.
class Checker {
  public:
    explicit Checker(GtkWidget *top) : top_(top), pixels_(top) {}

    legibility_report run() {
        // Without pixels the contrast checks are skipped, but the style, glyph and cut checks
        // still run.
        if (!pixels_.ok()) report_.problems.push_back("window: no pixels to read (not drawn)");
        visit(top_);
        return std::move(report_);
    }

  private:
    static void visitChild(GtkWidget *child, gpointer self) { static_cast<Checker *>(self)->visit(child); }

    void visit(GtkWidget *w) {
        // An unmapped widget is not on screen, so neither it nor any of its children is checked.
        if (!gtk_widget_get_mapped(w)) return;
        checkStyle(w);
        if (GTK_IS_LABEL(w)) checkLabel(GTK_LABEL(w));
        if (GTK_IS_TREE_VIEW(w)) checkTree(GTK_TREE_VIEW(w));
        if (GTK_IS_CONTAINER(w)) gtk_container_forall(GTK_CONTAINER(w), visitChild, this);
    }

    void problem(const std::string &line) { report_.problems.push_back(line); }

    void checkStyle(GtkWidget *w) {
        GtkStyle *style = gtk_widget_get_style(w);
        if (!style || !seenStyles_.insert(style).second) return;
        // fg on bg covers a widget's own text, and text on base covers the text of entries and
        // lists, in each of the five states.
        for (int s = GTK_STATE_NORMAL; s <= GTK_STATE_INSENSITIVE; ++s) {
            const double fg = legibility_contrast(rgbOf(style->fg[s]), rgbOf(style->bg[s]));
            const double text = legibility_contrast(rgbOf(style->text[s]), rgbOf(style->base[s]));
            char line[512];
            if (fg < LEGIBILITY_MIN_CONTRAST) {
                std::snprintf(line, sizeof line, "style: fg[%s] %s on bg %s reaches %.2f (%s)", kStates[s],
                              str(rgbOf(style->fg[s])).c_str(), str(rgbOf(style->bg[s])).c_str(), fg,
                              pathOf(w).c_str());
                problem(line);
            }
            if (text < LEGIBILITY_MIN_CONTRAST) {
                std::snprintf(line, sizeof line, "style: text[%s] %s on base %s reaches %.2f (%s)", kStates[s],
                              str(rgbOf(style->text[s])).c_str(), str(rgbOf(style->base[s])).c_str(), text,
                              pathOf(w).c_str());
                problem(line);
            }
        }
    }

    // Whether text drawn in rect reads on the background of room, in the window's pixels.
    void checkContrast(const std::string &what, Rect drawn, Rect room) {
        if (!pixels_.ok() || drawn.empty() || room.empty()) return;
        // The background comes from the whole room and the text colour from the drawn area, so a
        // room mostly covered by the background is read right.
        const legibility_rgb bg = pixels_.background(room);
        const legibility_rgb fg = pixels_.standout(drawn, bg);
        const double ratio = legibility_contrast(fg, bg);
        if (ratio < LEGIBILITY_MIN_CONTRAST) {
            char line[512];
            std::snprintf(line, sizeof line, "contrast: %s: text %s on %s reaches %.2f", what.c_str(),
                          str(fg).c_str(), str(bg).c_str(), ratio);
            problem(line);
        }
    }

    void checkGlyphs(const std::string &what, PangoLayout *layout) {
        const int unknown = pango_layout_get_unknown_glyphs_count(layout);
        if (unknown > 0) problem("glyphs: " + what + ": " + std::to_string(unknown) + " drawn without a glyph");
    }

    void checkLabel(GtkLabel *label) {
        GtkWidget *w = GTK_WIDGET(label);
        const char *text = gtk_label_get_text(label);
        if (!text || !*text) return;
        PangoLayout *layout = gtk_label_get_layout(label);
        PangoRectangle ink{}, logical{};
        pango_layout_get_extents(layout, &ink, &logical);
        // Ink of no size means only blanks, which are neither counted nor checked.
        if (ink.width <= 0 || ink.height <= 0) return; // blanks only
        ++report_.texts;
        report_.shown.emplace_back(text);
        // Where the label draws: at its layout offsets, which GDK takes as the corner of the
        // turned layout's logical extents when the label is turned.
        gint x = 0, y = 0;
        // The offsets count from the same origin as the allocation, so subtracting allocation.x
        // and allocation.y later leaves the offset within the label.
        gtk_label_get_layout_offsets(label, &x, &y);
        const PangoMatrix *matrix = pango_context_get_matrix(pango_layout_get_context(layout));
        if (matrix) {
            pango_matrix_transform_rectangle(matrix, &ink);
            pango_matrix_transform_rectangle(matrix, &logical);
            pango_extents_to_pixels(&logical, nullptr);
            x -= logical.x;
            y -= logical.y;
        }
        // Ink is turned into pixels only after any transform, rounded to the nearest pixel;
        // logical was rounded outward inside the branch.
        pango_extents_to_pixels(nullptr, &ink);
        const Rect own = rectOf(w, top_);
        // For example, own.x 100, allocation.x 40, offset x 45 and ink.x 2 give drawn.x 107.
        const Rect drawn{own.x + x - w->allocation.x + ink.x, own.y + y - w->allocation.y + ink.y, ink.width,
                         ink.height};
        const Rect room = visibleRoom(w, top_);
        const std::string what = "label '" + std::string(text) + "' (" + pathOf(w) + ")";
        // An antialiased glyph edge may stray one pixel: a cut takes more of a glyph than that.
        if (!inside(drawn, room, 1)) problem("cut: " + what + " drawn at " + str(drawn) + ", room " + str(room));
        checkGlyphs(what, layout);
        // Only sensitive labels get the pixel contrast check, and only for the part of their text
        // that lies inside the room.
        if (gtk_widget_is_sensitive(w)) checkContrast(what, intersect(drawn, room), room);
    }

    // Walks the top-level rows only; iter_next does not descend into child rows.
    void checkTree(GtkTreeView *tree) {
        GtkTreeModel *model = gtk_tree_view_get_model(tree);
        GdkWindow *bin = gtk_tree_view_get_bin_window(tree);
        if (!model || !bin) return;
        gint binW = 0, binH = 0;
        gdk_drawable_get_size(bin, &binW, &binH);
        const Rect treeRoom = visibleRoom(GTK_WIDGET(tree), top_);
        GList *columns = gtk_tree_view_get_columns(tree);
        GtkTreeIter iter;
        int row = 0;
        for (bool more = gtk_tree_model_get_iter_first(model, &iter); more;
             more = gtk_tree_model_iter_next(model, &iter), ++row) {
            GtkTreePath *path = gtk_tree_model_get_path(model, &iter);
            for (GList *c = columns; c; c = c->next) {
                auto *column = GTK_TREE_VIEW_COLUMN(c->data);
                if (!gtk_tree_view_column_get_visible(column)) continue;
                GdkRectangle area{};
                gtk_tree_view_get_cell_area(tree, path, column, &area);
                // The cell area is in bin window coordinates, so rows scrolled partly or wholly
                // out of the bin's height are skipped.
                if (area.y < 0 || area.y + area.height > binH || area.width <= 0) continue; // not shown whole
                // Loads this row's values into the column's renderers, so their "text" property is
                // this row's text.
                gtk_tree_view_column_cell_set_cell_data(column, model, &iter, FALSE, FALSE);
                checkCells(tree, column, row, area, treeRoom);
            }
            gtk_tree_path_free(path);
        }
        g_list_free(columns);
    }

    // Where a text cell's renderer draws its text in area (bin window coordinates), as its own
    // size computation has it: the whole text, or, when it shortens its text with an ellipsis,
    // no more than the cell's width.
    static Rect cellText(GtkCellRenderer *cell, GtkWidget *tree, GdkRectangle area) {
        PangoEllipsizeMode ellipsize = PANGO_ELLIPSIZE_NONE;
        g_object_get(cell, "ellipsize", &ellipsize, nullptr);
        // Its natural size: an ellipsizing renderer reports only the room of three characters.
        g_object_set(cell, "ellipsize", PANGO_ELLIPSIZE_NONE, nullptr);
        gint x = 0, y = 0, w = 0, h = 0;
        // The renderer's own computation: a fixed size set on it would stand in for the text's.
        GTK_CELL_RENDERER_GET_CLASS(cell)->get_size(cell, tree, &area, &x, &y, &w, &h);
        g_object_set(cell, "ellipsize", ellipsize, nullptr);
        // For example, a natural width of 300 in an area 120 wide gives 120.
        if (ellipsize != PANGO_ELLIPSIZE_NONE) w = std::min(w, area.width);
        return {area.x + x, area.y + y, w, h};
    }

    void checkCells(GtkTreeView *tree, GtkTreeViewColumn *column, int row, GdkRectangle area, Rect treeRoom) {
        GList *cells = gtk_cell_layout_get_cells(GTK_CELL_LAYOUT(column));
        for (GList *r = cells; r; r = r->next) {
            // Only text renderers are checked, and a cell that is empty or only spaces is skipped.
            if (!GTK_IS_CELL_RENDERER_TEXT(r->data)) continue;
            gchar *text = nullptr;
            g_object_get(r->data, "text", &text, nullptr);
            const std::string cell = text ? text : "";
            g_free(text);
            if (cell.find_first_not_of(' ') == std::string::npos) continue;
            ++report_.texts;
            report_.shown.push_back(cell);
            const std::string what = "cell '" + cell + "' row " + std::to_string(row) + " (" +
                                     pathOf(GTK_WIDGET(tree)) + ")";
            // A fresh layout in the tree's font only counts the missing glyphs, and it is released
            // right after.
            PangoLayout *layout = gtk_widget_create_pango_layout(GTK_WIDGET(tree), cell.c_str());
            checkGlyphs(what, layout);
            g_object_unref(layout);
            gint wx = 0, wy = 0;
            gtk_tree_view_convert_bin_window_to_widget_coords(tree, area.x, area.y, &wx, &wy);
            const Rect tree0 = rectOf(GTK_WIDGET(tree), top_);
            const Rect cellRoom = intersect({tree0.x + wx, tree0.y + wy, area.width, area.height}, treeRoom);
            const Rect drawn = cellText(GTK_CELL_RENDERER(r->data), GTK_WIDGET(tree), area);
            // The renderer's offset within its area, carried into toplevel coordinates the same
            // way as cellRoom.
            const Rect placed{tree0.x + wx + drawn.x - area.x, tree0.y + wy + drawn.y - area.y, drawn.w, drawn.h};
            if (!inside(placed, cellRoom, 1))
                problem("cut: " + what + " drawn at " + str(placed) + ", room " + str(cellRoom));
            // One pixel in from the row's edges, where the cursor row's focus line runs.
            const Rect room = intersect({tree0.x + wx, tree0.y + wy + 1, area.width, area.height - 2}, treeRoom);
            // Both background and text are read from the whole row strip.
            if (gtk_widget_is_sensitive(GTK_WIDGET(tree))) checkContrast(what, room, room);
        }
        g_list_free(cells);
    }

    GtkWidget *top_;
    Pixels pixels_;
    legibility_report report_;
    // Pointers of styles already checked; they are compared only and never dereferenced.
    std::set<GtkStyle *> seenStyles_;
};

// Returns: the window's pixels as RGB bytes, row after row ("" when they cannot be read).
std::string windowPixels(GtkWidget *top) {
    GdkWindow *w = gtk_widget_get_window(top);
    const int width = top->allocation.width, height = top->allocation.height;
    GdkPixbuf *pixbuf = w ? gdk_pixbuf_get_from_drawable(nullptr, w, nullptr, 0, 0, 0, 0, width, height) : nullptr;
    if (!pixbuf) return "";
    std::string out;
    out.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf), stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guchar *pixels = gdk_pixbuf_get_pixels(pixbuf);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            out.append(reinterpret_cast<const char *>(pixels + y * stride + x * channels), 3);
    g_object_unref(pixbuf);
    return out;
}

} // namespace

// Brighter over darker, so the ratio runs from 1 for equal colours to 21 for black against white
// ((1 + 0.05) / (0 + 0.05)).
double legibility_contrast(legibility_rgb a, legibility_rgb b) {
    double la = luminance(a), lb = luminance(b);
    if (la < lb) std::swap(la, lb);
    return (la + 0.05) / (lb + 0.05);
}

legibility_report legibility_check_window(GtkWidget *window) {
    legibility_report report;
    // A null or unmapped window gives this single problem and no checks.
    if (!window || !gtk_widget_get_mapped(window)) {
        report.problems.push_back("window: not shown");
        return report;
    }
    GtkWidget *top = gtk_widget_get_toplevel(window);
    // What is on the screen, then the same drawn anew from the widgets as they are: a part the
    // widgets changed without drawing it again shows something else than they now say (a label
    // left where its earlier size placed it). Only drawing runs in between, no timer.
    const std::string seen = windowPixels(top);
    GdkWindow *w = gtk_widget_get_window(top);
    // Invalidates the whole window and its children, and the following calls redraw at once and
    // flush to the display, so the second capture reads the redraw.
    gdk_window_invalidate_rect(w, nullptr, TRUE);
    gdk_window_process_updates(w, TRUE);
    gdk_flush();
    const std::string fresh = windowPixels(top);
    // Checker takes its own capture, after the redraw.
    report = Checker(top).run();
    if (seen != fresh) {
        // differ counts colour bytes rather than pixels. Dividing the first byte index by 3 gives
        // the pixel, so with a width of 200, byte 1203 is pixel 401, at 1,2. When the two captures
        // differ only in length, the position is reported as 0,0.
        std::size_t differ = 0, first = std::string::npos;
        for (std::size_t i = 0; i < std::min(seen.size(), fresh.size()); ++i)
            if (seen[i] != fresh[i]) {
                ++differ;
                if (first == std::string::npos) first = i;
            }
        const int width = top->allocation.width;
        const std::size_t pixel = first == std::string::npos ? 0 : first / 3;
        char line[256];
        std::snprintf(line, sizeof line,
                      "stale: %zu colour values change when the window is drawn again, the first at %d,%d", differ,
                      static_cast<int>(pixel % static_cast<std::size_t>(width)),
                      static_cast<int>(pixel / static_cast<std::size_t>(width)));
        // The stale problem goes first, before the checker's findings.
        report.problems.insert(report.problems.begin(), line);
    }
    return report;
}

// *ok turns true only when the widget is mapped, the pixels can be read and the widget's room is
// not empty. The result is the most frequent colour of that room.
legibility_rgb legibility_background_of(GtkWidget *widget, bool *ok) {
    *ok = false;
    if (!widget || !gtk_widget_get_mapped(widget)) return {};
    GtkWidget *top = gtk_widget_get_toplevel(widget);
    const Pixels pixels(top);
    const Rect room = visibleRoom(widget, top);
    if (!pixels.ok() || room.empty()) return {};
    *ok = true;
    return pixels.background(room);
}
