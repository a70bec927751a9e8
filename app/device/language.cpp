// The language table over the workbook reader, with the built-in English fallback.
#include "language.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "xls_sheet.h"

namespace {

const char *const LANGUAGE_XLS_PATH = "/app/app/language.xls";
const char *const LANGUAGE_EMPTY_CELL = "NULL";

const char *const language_builtin[] = {
#include "language_en.inc"
};
static_assert(sizeof language_builtin / sizeof language_builtin[0] == LANGUAGE_STRING_TOTAL);

const char *const language_own_builtin[] = {
#include "language_own_en.inc"
};
static_assert(sizeof language_own_builtin / sizeof language_own_builtin[0] == LANGUAGE_OWN_TOTAL);

constexpr int OWN_SHEET = 1;
// An own cell longer than this is not taken: the screens' text buffers hold it with a number.
constexpr size_t OWN_TEXT_MAX = 160;
constexpr const char *NUMBER_PLACE = "%u";

// Loaded once in the GUI thread before screens read it; read by the GUI thread only.
struct language_ctx_t {
    char ***matrix = nullptr;
    int rows = 0;
    int cols = 0;
    int null_count = 0;
    bool loaded = false;
    bool in_use = false;
    int current = 0;
};

language_ctx_t g_lang;
// The own rows' cells of the file (empty: the built-in English text); GUI thread, as g_lang.
std::string g_own[LANGUAGE_OWN_TOTAL][LANGUAGE_COLUMN_TOTAL];

void matrix_free(char ***m, int rows, int cols)
{
    if (!m)
        return;
    for (int r = 0; r < rows; r++) {
        if (!m[r])
            continue;
        for (int c = 0; c < cols; c++)
            free(m[r][c]);
        free(m[r]);
    }
    free(m);
}

bool row_valid(int row)
{
    return row >= 0 && row < LANGUAGE_STRING_TOTAL;
}

bool col_valid(int column)
{
    return column >= 0 && column < LANGUAGE_COLUMN_TOTAL;
}

bool own_row(int row)
{
    return row >= LANGUAGE_OWN_FIRST && row < LANGUAGE_OWN_FIRST + LANGUAGE_OWN_TOTAL;
}

// The number places ("%u") of a text, or -1 when a '%' stands for anything else: a cell from
// the file is taken only with the places of its English text, so that a screen putting its
// number in shows what the row says.
int number_places(const std::string &text)
{
    int places = 0;
    for (size_t at = text.find('%'); at != std::string::npos; at = text.find('%', at + 2)) {
        if (text.compare(at, 2, NUMBER_PLACE) != 0)
            return -1;
        places++;
    }
    return places;
}

// The own rows from the workbook's second sheet; a workbook without it keeps them English.
void own_rows_load(void)
{
    xls_sheet_t *sheet = xls_sheet_open(LANGUAGE_XLS_PATH, OWN_SHEET);
    if (!sheet)
        return;
    int refused = 0;
    std::string text;
    for (int r = 0; r < LANGUAGE_OWN_TOTAL; r++) {
        const int places = number_places(language_own_builtin[r]);
        for (int c = 0; c < LANGUAGE_COLUMN_TOTAL; c++) {
            if (!xls_sheet_cell_text(sheet, r, c, text) || text.empty())
                continue;
            if (text.size() > OWN_TEXT_MAX || number_places(text) != places) {
                refused++;
                continue;
            }
            g_own[r][c] = text;
        }
    }
    xls_sheet_close(sheet);
    if (refused)
        printf("language xls: %d own texts refused, English stands for them\n", refused);
}

}  // namespace

char ***lang_xls_init(int sheet_index)
{
    xls_sheet_t *sheet = xls_sheet_open(LANGUAGE_XLS_PATH, sheet_index);
    if (!sheet) {
        printf("%s File open error!", LANGUAGE_XLS_PATH);
        return nullptr;
    }
    // A reload (a test, or a new file) replaces the table; the device loads it once.
    matrix_free(g_lang.matrix, g_lang.rows, g_lang.cols);
    g_lang = language_ctx_t{nullptr, 0, 0, 0, false, false, g_lang.current};

    int rows = xls_sheet_rows(sheet);
    int cols = LANGUAGE_COLUMN_TOTAL;
    int nulls = 0;
    char ***m = static_cast<char ***>(calloc(size_t(rows) + 1, sizeof(char **)));
    bool ok = m != nullptr;
    std::string text;
    for (int r = 0; ok && r < rows; r++) {
        m[r] = static_cast<char **>(calloc(size_t(cols), sizeof(char *)));
        ok = m[r] != nullptr;
        // Cells beyond a narrow sheet's last column count as empty.
        for (int c = 0; ok && c < cols; c++) {
            bool has = xls_sheet_cell_text(sheet, r, c, text);
            if (!has)
                nulls++;
            m[r][c] = strdup(has ? text.c_str() : LANGUAGE_EMPTY_CELL);
            ok = m[r][c] != nullptr;
        }
    }
    xls_sheet_close(sheet);
    if (!ok) {
        matrix_free(m, rows, cols);
        return nullptr;
    }
    g_lang.matrix = m;
    g_lang.rows = rows;
    g_lang.cols = cols;
    g_lang.null_count = nulls;
    g_lang.loaded = true;
    return m;
}

int init_language_xls_info(void)
{
    g_lang.in_use = false;
    for (auto &row : g_own)
        for (std::string &cell : row)
            cell.clear();
    if (!lang_xls_init(0)) {
        printf("lan init err..");
        return 0;
    }
    if (g_lang.null_count)
        printf("lan get NULL %d", g_lang.null_count);
    if (g_lang.rows != LANGUAGE_STRING_TOTAL) {
        printf("xls lan get str[%d] != LANGUAGE_STRING_TOTAL[%d]", g_lang.rows, LANGUAGE_STRING_TOTAL);
        return 0;
    }
    printf("language xls init success");
    g_lang.in_use = true;
    own_rows_load();
    return 1;
}

const char *lang_xls_get_cell(int row, int column)
{
    if (!g_lang.matrix || row < 0 || row >= g_lang.rows || !col_valid(column))
        return LANGUAGE_EMPTY_CELL;
    const char *cell = g_lang.matrix[row][column];
    return cell ? cell : LANGUAGE_EMPTY_CELL;
}

const char *language_string_get_in(int row, int column)
{
    if (own_row(row)) {
        const std::string &cell = g_own[row - LANGUAGE_OWN_FIRST][col_valid(column) ? column : 0];
        return g_lang.in_use && col_valid(column) && !cell.empty() ? cell.c_str()
                                                                    : language_own_builtin[row - LANGUAGE_OWN_FIRST];
    }
    if (!row_valid(row))
        return "";
    if (!g_lang.in_use || !col_valid(column))
        return language_builtin[row];
    return lang_xls_get_cell(row, column);
}

const char *language_string_get(int row)
{
    return language_string_get_in(row, g_lang.current);
}

int language_string_number(int row, unsigned n, char *buf, size_t size)
{
    if (!buf || size == 0)
        return 0;
    buf[0] = '\0';
    const std::string text = language_string_get(row);
    const size_t at = text.find(NUMBER_PLACE);
    if (at == std::string::npos)
        return 0;
    const std::string out = text.substr(0, at) + std::to_string(n) + text.substr(at + 2);
    size_t len = out.size();
    if (len >= size) {
        len = size - 1;
        while (len > 0 && (static_cast<unsigned char>(out[len]) & 0xC0) == 0x80)
            len--;  // a UTF-8 continuation byte: the character starts before it
    }
    memcpy(buf, out.data(), len);
    buf[len] = '\0';
    return 1;
}

int lang_xls_in_use(void)
{
    return g_lang.in_use ? 1 : 0;
}

void language_current_set(int column)
{
    g_lang.current = column;
}

int language_current_get(void)
{
    return g_lang.current;
}

int lang_xls_loaded_get(void)
{
    return g_lang.loaded ? 1 : 0;
}

int lang_xls_null_count_get(void)
{
    return g_lang.null_count;
}

int lang_xls_col_count_get(void)
{
    return g_lang.cols;
}

int lang_xls_row_count_get(void)
{
    return g_lang.rows;
}
