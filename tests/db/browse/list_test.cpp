// Result pages: both table layouts, their readers, the reversed view and absent columns.
#include "db/browse/db_list.h"
#include "db/db_test_support.h"

#include "sys/proc/verbose.h"

#include <cstdlib>
#include <cstring>

namespace {

// A page made by SQLite's table query from rows of (ListID, ListStr, ListSort).
DbList *queryList(const dbtest::Connection &db, const char *sql) {
    // sqlite3_get_table fills results with a row of column names followed by rows * cols cells.
    DbList *list = db_create_list();
    EXPECT_NE(list, nullptr);
    EXPECT_TRUE(list->is_sqlite);
    EXPECT_EQ(sqlite3_get_table(db.get(), sql, &list->results, &list->rows, &list->cols, nullptr), SQLITE_OK);
    return list;
}

// A page built cell by cell, owning each cell.
DbList *builtList(const std::vector<const char *> &cells, int cols) {
    // The cells include the name row, so rows is one less than cells / cols; null cells stay null
    // and every other cell is copied.
    DbList *list = db_create_list();
    list->is_sqlite = false;
    list->cols = cols;
    list->rows = static_cast<int>(cells.size()) / cols - 1;
    list->results = static_cast<char **>(calloc(cells.size(), sizeof(char *)));
    for (std::size_t i = 0; i < cells.size(); ++i)
        list->results[i] = cells[i] != nullptr ? strdup(cells[i]) : nullptr;
    return list;
}

class Lists : public testing::Test {
  protected:
    void SetUp() override {
        // The third row has a NULL id and a NULL sort, so NULL cells are exercised.
        ASSERT_EQ(db.exec("CREATE TABLE t (ListID INTEGER, ListStr TEXT, ListSort TEXT);"
                          "INSERT INTO t VALUES (11, 'one', 'O'), (22, 'two', 'T'), (NULL, 'three', NULL);"),
                  SQLITE_OK);
        list = queryList(db, "SELECT ListID, ListStr, ListSort FROM t ORDER BY rowid;");
    }
    void TearDown() override {
        EXPECT_EQ(db_free_list(list), nullptr);
        // Turns verbose off even when a test stops early, so it cannot leak into the next test.
        verbose = false;
    }

    dbtest::Connection db;
    DbList *list = nullptr;
};

TEST_F(Lists, ReadCellsByRowAndColumn) {
    ASSERT_EQ(list->rows, 3);
    ASSERT_EQ(list->cols, 3);
    // db_list_result counts rows and columns from 1, with row 0 holding the names; the id, string
    // and sort readers take a 0-based data index, so index 0 is row 1.
    EXPECT_STREQ(db_list_result(list, 1, 2), "one");
    EXPECT_STREQ(db_list_result(list, 3, 2), "three");
    EXPECT_EQ(db_list_result(list, 3, 3), nullptr) << "a NULL cell";
    EXPECT_EQ(db_get_id_as_u32(list, 0), 11u);
    EXPECT_EQ(db_get_id_as_u32(list, 1), 22u);
    EXPECT_EQ(db_get_id_as_u32(list, 2), 0u) << "a NULL id";
    EXPECT_STREQ(db_get_string(list, 1), "two");
    EXPECT_STREQ(db_get_sort(list, 0), "O");
    // Both fields are 1-based column numbers found by name.
    EXPECT_EQ(list->str_col, 2);
    EXPECT_EQ(list->sort_col, 3);
    EXPECT_STREQ(db_get_list_value(list, 2, "ListStr"), "three");
    EXPECT_EQ(db_get_column_num(list, "ListID"), 1);
    EXPECT_EQ(db_get_column_num(list, "ListSort"), 3);
}

TEST_F(Lists, RejectPositionsOutsideTheTable) {
    verbose = true;
    struct Case {
        int row, col;
    };
    // Each position lies outside the table (the name row, past the last row, or a column of 0, 4
    // or below), and each prints the message once while verbose is on.
    for (const Case c : {Case{0, 1}, Case{4, 1}, Case{1, 0}, Case{1, 4}, Case{-1, 1}, Case{1, -2}}) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(db_list_result(list, c.row, c.col), nullptr) << c.row << "," << c.col;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "DB: Attempt to retrieve invalid list result\n");
    }
    // The four calls together are expected to print the message three times.
    testing::internal::CaptureStdout();
    EXPECT_EQ(db_get_id_as_u32(list, 3), 0u);
    EXPECT_EQ(db_get_string(list, -1), nullptr);
    EXPECT_EQ(db_get_list_value(list, -1, "ListStr"), nullptr);
    EXPECT_EQ(db_list_result(nullptr, 1, 1), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "DB: Attempt to retrieve invalid list result\n"
                                                      "DB: Attempt to retrieve invalid list result\n"
                                                      "DB: Attempt to retrieve invalid list result\n");
    verbose = false;
    testing::internal::CaptureStdout();
    EXPECT_EQ(db_list_result(list, 9, 9), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "quiet unless verbose";
}

TEST_F(Lists, AReversedListReadsBottomUp) {
    // Reversed, row r reads row rows + 1 - r, so row 1 gives "three" and index 2 gives row 1's id,
    // 11.
    list->is_rev = true;
    EXPECT_STREQ(db_list_result(list, 1, 2), "three");
    EXPECT_STREQ(db_list_result(list, 3, 2), "one");
    EXPECT_EQ(db_get_id_as_u32(list, 2), 11u);
    EXPECT_STREQ(db_get_string(list, 0), "three");
    EXPECT_STREQ(db_get_list_value(list, 1, "ListStr"), "two");
    EXPECT_EQ(db_list_result(list, 4, 2), nullptr);
    EXPECT_EQ(db_list_result(list, 0, 2), nullptr) << "the name row is never a data row";
}

TEST_F(Lists, AbsentColumnsReadAsNothing) {
    // The only column is named Name, so no ListID, ListStr or ListSort column is found.
    DbList *other = queryList(db, "SELECT ListStr AS Name FROM t;");
    verbose = true;
    testing::internal::CaptureStdout();
    EXPECT_EQ(db_get_id_as_u32(other, 0), 0u);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "DB: Attempt to retrieve invalid list result\n");
    testing::internal::CaptureStdout();
    EXPECT_EQ(db_get_string(other, 0), nullptr);
    EXPECT_EQ(db_get_sort(other, 0), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "an absent column is not an invalid position";
    EXPECT_EQ(other->str_col, -1);
    EXPECT_EQ(other->sort_col, -1);
    EXPECT_EQ(db_get_column_num(other, "ListStr"), -1);
    EXPECT_EQ(db_get_list_value(other, 0, "ListStr"), nullptr);
    EXPECT_STREQ(db_get_list_value(other, 0, "Name"), "one");
    db_free_list(other);

    DbList *empty = queryList(db, "SELECT ListID, ListStr FROM t WHERE 0;");
    EXPECT_EQ(empty->rows, 0);
    EXPECT_EQ(db_get_column_num(empty, "ListStr"), -1) << "a list without rows has no columns to find";
    EXPECT_EQ(db_get_string(empty, 0), nullptr);
    EXPECT_EQ(db_list_result(empty, 1, 1), nullptr);
    db_free_list(empty);

    // A list that was never filled has no cells and reads nothing.
    DbList *fresh = db_create_list();
    EXPECT_EQ(db_list_result(fresh, 1, 1), nullptr);
    EXPECT_EQ(db_get_string(fresh, 0), nullptr);
    db_free_list(fresh);
    EXPECT_EQ(db_free_list(nullptr), nullptr);
    EXPECT_EQ(db_get_string(nullptr, 0), nullptr);
    EXPECT_EQ(db_get_column_num(nullptr, "ListStr"), -1);
}

TEST_F(Lists, ReadIdsAsDecimalNumbers) {
    // In this one-column list, leading zeros are accepted, while "x12", an empty cell, a NULL, a
    // value above 4294967295 and a negative value all read as 0.
    DbList *ids = builtList({"ListID", "12582917", "007", "x12", "", nullptr, "99999999999", "-1"}, 1);
    EXPECT_EQ(db_get_id_as_u32(ids, 0), 12582917u);
    EXPECT_EQ(db_get_id_as_u32(ids, 1), 7u);
    for (int index : {2, 3, 4, 5, 6}) EXPECT_EQ(db_get_id_as_u32(ids, index), 0u) << index;
    db_free_list(ids);
}

TEST_F(Lists, CompareCellByCell) {
    // The same cells as the fixture's table, with the NULLs in the same places.
    DbList *same = builtList({"ListID", "ListStr", "ListSort", "11", "one", "O", "22", "two", "T", nullptr, "three",
                              nullptr},
                             3);
    EXPECT_TRUE(db_list_compare(list, same)) << "layouts do not matter, cells do";
    // Reversal changes the order the cells are read in, so the comparison follows each list's
    // view.
    same->is_rev = true;
    EXPECT_FALSE(db_list_compare(list, same));
    same->is_rev = false;
    // Cell 11 is row 3, column 3 (3 * 3 + 2), the NULL sort of "three".
    free(same->results[11]);
    same->results[11] = strdup("");
    EXPECT_FALSE(db_list_compare(list, same)) << "an empty text is not NULL";
    DbList *shorter = builtList({"ListID", "ListStr", "ListSort", "11", "one", "O"}, 3);
    EXPECT_FALSE(db_list_compare(list, shorter));
    // Two null lists count as equal, while a null list and a real one do not.
    EXPECT_TRUE(db_list_compare(nullptr, nullptr));
    EXPECT_FALSE(db_list_compare(list, nullptr));
    EXPECT_FALSE(db_list_compare(nullptr, list));
    EXPECT_TRUE(db_list_compare(list, list));
    db_free_list(same);
    db_free_list(shorter);
}

} // namespace
