// The language table: every on-screen text by row id, one column per language. Read at start
// from "/app/app/language.xls" (first sheet, 17 columns); when the file is missing or does not
// have exactly LANGUAGE_STRING_TOTAL rows, the built-in English table is used for every column.
#pragma once

#include <cstddef>

constexpr int LANGUAGE_STRING_TOTAL = 213;
constexpr int LANGUAGE_COLUMN_TOTAL = 17;

// The monitor's own rows, after the table's: texts of its own that the table has no row for.
// They come from the workbook's second sheet (row r there is own row LANGUAGE_OWN_FIRST + r,
// the same 17 columns), so the first sheet keeps its 213 rows; while the file's table is not in
// use, and for a missing or empty cell, the built-in English text stands. A cell must hold the
// "%u" places of its English text and no other '%'.
constexpr int LANGUAGE_OWN_FIRST = LANGUAGE_STRING_TOTAL;
constexpr int LANGUAGE_ROW_CODE_PAUSED = LANGUAGE_OWN_FIRST;  // "Code entry paused for %u s"
constexpr int LANGUAGE_OWN_TOTAL = 1;

int init_language_xls_info(void);
// Loads the file's sheet into a rows x 17 matrix of private texts ("NULL" for empty cells);
// nullptr when the file cannot be opened or memory runs out.
char ***lang_xls_init(int sheet);

// The text of a row in the current language. A row outside 0..212 and the own rows gives "";
// a column outside 0..16 gives the built-in English text.
const char *language_string_get(int row);
const char *language_string_get_in(int row, int column);
// The text of a row with one "%u" in the current language, the number n in its place, in buf
// (cut at a character's start when it does not fit): 1, or 0 with buf empty when the row has
// no "%u". The text is never used as a format.
int language_string_number(int row, unsigned n, char *buf, size_t size);
// The loaded cell, or "NULL" for an empty cell or one outside the loaded table.
const char *lang_xls_get_cell(int row, int column);

int lang_xls_in_use(void);
void language_current_set(int column);
int language_current_get(void);
int lang_xls_loaded_get(void);
int lang_xls_null_count_get(void);
int lang_xls_col_count_get(void);
int lang_xls_row_count_get(void);
