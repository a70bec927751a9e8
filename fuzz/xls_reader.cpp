// A workbook from the card (the language table and the settings lists): every sheet opened and
// every cell read as text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_board.h"
#include "xls_sheet.h"

namespace {

constexpr const char *BOOK = "/mnt/table.xls";
constexpr int SHEETS_MAX = 4;
constexpr int CELLS_MAX = 4096;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::put_file(BOOK, data, size);
    for (int index = 0; index < SHEETS_MAX; index++) {
        xls_sheet_t *sheet = xls_sheet_open(BOOK, index);
        if (!sheet)
            break;
        int rows = xls_sheet_rows(sheet), cols = xls_sheet_cols(sheet);
        int cells = 0;
        std::string text;
        for (int r = 0; r < rows && cells < CELLS_MAX; r++)
            for (int c = 0; c < cols && cells < CELLS_MAX; c++, cells++)
                (void)xls_sheet_cell_text(sheet, r, c, text);
        xls_sheet_close(sheet);
    }
    return 0;
}
