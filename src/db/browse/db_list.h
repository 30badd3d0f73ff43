// A page of query results. The user interface reads rows and results directly, so the table
// keeps the layout of SQLite's table query: results holds cols column names, then rows x cols
// cells row by row, each a text or null for a NULL value.
#pragma once

#include "orvsys/orvint.h"

struct DbList {
    char **results;
    int rows; // data rows, the name row not counted
    int cols;
    // The table came from sqlite3_get_table and is freed as one block; false for a table built
    // cell by cell, which owns each cell (malloc) and the array.
    bool is_sqlite;
    int str_col;  // 1-based column "ListStr": 0 until looked up, -1 when absent
    int sort_col; // 1-based column "ListSort", cached the same way
    int id_col;   // reserved for "ListID" (not cached)
    bool is_rev;  // read bottom-up: row r is table row rows + 1 - r
    bool is_next; // more results after this page
    bool is_prev; // more results before this page
};

// Returns: a new empty list with is_sqlite set, or null when memory is out.
DbList *db_create_list();

// Frees the table (SQLite's free for an is_sqlite table, else every cell and the array) and
// the list. Null is accepted. Returns: null.
DbList *db_free_list(DbList *list);

// Returns: the cell at row 1..rows, column 1..cols, counted from the bottom when is_rev; null
// when the position is out of range or the list has no table or no rows ("DB: Attempt to
// retrieve invalid list result" when verbose). A null list reads as invalid too.
const char *db_list_result(const DbList *list, int row, int col);

// Returns: the 1-based number of the column called name; -1 when there is none, or when the
// list is null or has no rows.
int db_get_column_num(const DbList *list, const char *name);

// Returns: the "ListID" cell of row index + 1 (index 0-based) as a decimal number; 0 for a null
// or non-numeric cell, and 0 with the invalid-result message when the column or row is absent.
u32 db_get_id_as_u32(const DbList *list, int index);

// Return: the "ListSort" / "ListStr" cell of row index + 1; null when the column is absent
// (quietly) or the row out of range (with the verbose message). The column is looked up once
// and cached in the list.
const char *db_get_sort(DbList *list, int index);
const char *db_get_string(DbList *list, int index);

// Returns: the cell of column name in row index + 1; null for a negative index, an unknown
// column, an empty list or a row out of range.
const char *db_get_list_value(const DbList *list, int index, const char *name);

// Returns: true when both are null, or both have the same rows, columns and direction and
// equal cells (compared as text; two null cells are equal, null and a text differ).
bool db_list_compare(const DbList *a, const DbList *b);
