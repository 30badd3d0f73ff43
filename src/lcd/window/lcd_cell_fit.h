// Text cells of a list whose texts must stay whole in their column: a text wider than its column
// at the list's size is drawn smaller, half a point at a time down to LCD_LABEL_FLOOR_PT, and only
// then shortened at its end with an ellipsis. Never cut. The rows keep the height of the list's
// size. Interface thread only.
#pragma once

#include <gtk/gtk.h>

// Fits every text cell renders in column from now on, each as its row is drawn or measured. The
// column's other attributes and cell functions stay; cell must not have one of its own.
void lcd_cell_fit(GtkTreeViewColumn *column, GtkCellRenderer *cell);
