// Worksheet reader over FreeXL.
#include "xls_sheet.h"

#include <freexl.h>

#include <cstdio>

#include "board/board.h"

struct xls_sheet_t {
    const void *handle = nullptr;
    unsigned int rows = 0;
    unsigned short cols = 0;
};

xls_sheet_t *xls_sheet_open(const char *device_path, int index)
{
    if (!device_path || index < 0)
        return nullptr;
    const void *handle = nullptr;
    if (freexl_open(board_path(device_path).c_str(), &handle) != FREEXL_OK) {
        if (handle)
            freexl_close(handle);
        return nullptr;
    }
    auto *sheet = new xls_sheet_t;
    sheet->handle = handle;
    if (freexl_select_active_worksheet(handle, (unsigned short)index) != FREEXL_OK ||
        freexl_worksheet_dimensions(handle, &sheet->rows, &sheet->cols) != FREEXL_OK) {
        xls_sheet_close(sheet);
        return nullptr;
    }
    return sheet;
}

int xls_sheet_rows(const xls_sheet_t *sheet)
{
    return sheet ? int(sheet->rows) : 0;
}

int xls_sheet_cols(const xls_sheet_t *sheet)
{
    return sheet ? int(sheet->cols) : 0;
}

bool xls_sheet_cell_text(const xls_sheet_t *sheet, int row, int col, std::string &out)
{
    if (!sheet || row < 0 || col < 0 || unsigned(row) >= sheet->rows || unsigned(col) >= sheet->cols)
        return false;
    FreeXL_CellValue cell;
    if (freexl_get_cell_value(sheet->handle, unsigned(row), (unsigned short)col, &cell) != FREEXL_OK)
        return false;
    char num[32];
    switch (cell.type) {
    case FREEXL_CELL_INT:
        snprintf(num, sizeof num, "%d", cell.value.int_value);
        out = num;
        return true;
    case FREEXL_CELL_DOUBLE:
        snprintf(num, sizeof num, "%.15g", cell.value.double_value);
        out = num;
        return true;
    case FREEXL_CELL_TEXT:
    case FREEXL_CELL_SST_TEXT:
    case FREEXL_CELL_DATE:
    case FREEXL_CELL_DATETIME:
    case FREEXL_CELL_TIME:
        if (!cell.value.text_value)
            return false;
        out = cell.value.text_value;
        return true;
    default:
        return false;
    }
}

void xls_sheet_close(xls_sheet_t *sheet)
{
    if (!sheet)
        return;
    if (sheet->handle)
        freexl_close(sheet->handle);
    delete sheet;
}
