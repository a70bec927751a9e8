// A worksheet of an .xls workbook as plain text cells (UTF-8): the language table and the
// credential sheet on the SD card are read through it.
#pragma once

#include <string>

struct xls_sheet_t;

// Opens sheet `index` of the workbook at a device path; nullptr when the file cannot be read
// as a workbook or has no such sheet.
xls_sheet_t *xls_sheet_open(const char *device_path, int index);
// Rows (last row + 1) and columns (last column + 1) of the sheet.
int xls_sheet_rows(const xls_sheet_t *sheet);
int xls_sheet_cols(const xls_sheet_t *sheet);
// A cell's text: numbers as their decimal text. False for an empty cell or one outside the
// sheet.
bool xls_sheet_cell_text(const xls_sheet_t *sheet, int row, int col, std::string &out);
void xls_sheet_close(xls_sheet_t *sheet);
