// Language table: workbooks made with xlwt, the row-count rule, empty cells, narrow sheets and
// the built-in English table.
#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "board_fixture.h"
#include "language.h"
#include "xls_sheet.h"

namespace {

class LanguageTest : public BoardTest {
protected:
    void SetUp() override
    {
        BoardTest::SetUp();
        language_current_set(0);
    }
    // Makes "/app/app/language.xls" on the board with the test's workbook maker.
    void workbook(int rows, int cols, const std::string &extra = "")
    {
        board_mkdirs("/app/app");
        std::string cmd = MONITOR_PYTHON3 " " MONITOR_SOURCE_DIR "/tests/device_io/make_workbook.py '" +
                          board_path("/app/app/language.xls") + "' " + std::to_string(rows) + " " +
                          std::to_string(cols) + " " + extra;
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    }
    int load(std::string &out)
    {
        testing::internal::CaptureStdout();
        int r = init_language_xls_info();
        out = testing::internal::GetCapturedStdout();
        return r;
    }
};

TEST_F(LanguageTest, MissingFileUsesTheBuiltInTable)
{
    std::string out;
    EXPECT_EQ(load(out), 0);
    EXPECT_EQ(out, "/app/app/language.xls File open error!lan init err..");
    EXPECT_EQ(lang_xls_in_use(), 0);
    for (int column : {0, 3, 16}) {
        language_current_set(column);
        EXPECT_STREQ(language_string_get(17), "Leave Home");
    }
    struct row_t {
        int row;
        const char *text;
    };
    const row_t rows[] = {{0, "English"},   {133, "Sercurity"},           {147, "Connecting…"},
                          {160, "Recoed"},  {209, "Call panel’s melody"}, {212, "Enter Service Password"}};
    for (const row_t &r : rows)
        EXPECT_STREQ(language_string_get(r.row), r.text);
}

TEST_F(LanguageTest, RowCountDecides)
{
    struct row_t {
        int rows;
        int in_use;
        const char *message;
    };
    const row_t cases[] = {
        {213, 1, "language xls init success"},
        {212, 0, "xls lan get str[212] != LANGUAGE_STRING_TOTAL[213]"},
        {214, 0, "xls lan get str[214] != LANGUAGE_STRING_TOTAL[213]"},
    };
    for (const row_t &c : cases) {
        SCOPED_TRACE(c.rows);
        workbook(c.rows, 17);
        std::string out;
        EXPECT_EQ(load(out), c.in_use);
        EXPECT_EQ(out, c.message);
        EXPECT_EQ(lang_xls_loaded_get(), 1);
        EXPECT_EQ(lang_xls_row_count_get(), c.rows);
        EXPECT_EQ(lang_xls_col_count_get(), 17);
        EXPECT_EQ(lang_xls_null_count_get(), 0);
        EXPECT_EQ(lang_xls_in_use(), c.in_use);
        language_current_set(4);
        EXPECT_STREQ(language_string_get(17), c.in_use ? "t17.4" : "Leave Home");
        EXPECT_STREQ(language_string_get_in(212, 16), c.in_use ? "t212.16" : "Enter Service Password");
    }
}

TEST_F(LanguageTest, EmptyCellsShowNull)
{
    workbook(213, 17, "--empty 5,3 --text '1,2,℃ 温度 한국어 Привет'");
    std::string out;
    EXPECT_EQ(load(out), 1);
    EXPECT_EQ(out, "lan get NULL 1language xls init success");
    EXPECT_EQ(lang_xls_null_count_get(), 1);
    EXPECT_STREQ(language_string_get_in(5, 3), "NULL");
    EXPECT_STREQ(language_string_get_in(5, 2), "t5.2");
    EXPECT_STREQ(language_string_get_in(1, 2), "℃ 温度 한국어 Привет");
}

TEST_F(LanguageTest, NarrowSheetFillsTheMissingColumns)
{
    workbook(213, 5);
    std::string out;
    EXPECT_EQ(load(out), 1);
    EXPECT_EQ(lang_xls_null_count_get(), 213 * 12);
    EXPECT_STREQ(language_string_get_in(0, 4), "t0.4");
    EXPECT_STREQ(language_string_get_in(0, 5), "NULL");
    EXPECT_STREQ(language_string_get_in(212, 16), "NULL");
    EXPECT_EQ(lang_xls_col_count_get(), 17);
}

TEST_F(LanguageTest, LookupsOutsideTheTable)
{
    workbook(213, 17);
    std::string out;
    ASSERT_EQ(load(out), 1);
    EXPECT_STREQ(language_string_get_in(-1, 0), "");
    EXPECT_STREQ(language_string_get_in(LANGUAGE_OWN_FIRST + LANGUAGE_OWN_TOTAL, 0), "");
    EXPECT_STREQ(language_string_get_in(17, 17), "Leave Home");  // unknown column: English
    EXPECT_STREQ(language_string_get_in(17, -1), "Leave Home");
    language_current_set(99);  // a damaged setting
    EXPECT_STREQ(language_string_get(17), "Leave Home");
    EXPECT_STREQ(lang_xls_get_cell(213, 0), "NULL");
    EXPECT_STREQ(lang_xls_get_cell(0, 17), "NULL");
    EXPECT_STREQ(lang_xls_get_cell(7, 1), "t7.1");
}

// The monitor's own rows (texts of its own after the table's 213) come from the workbook's second
// sheet while the table is in use. English stands for a missing sheet or cell, for a table not
// in use, and for a cell whose '%' places differ from the English text's: a screen puts its
// number there, and never uses the text as a format.
TEST_F(LanguageTest, OwnRowsComeFromTheSecondSheet)
{
    const char *en = "Code entry paused for %u s";
    const char *de = "Eingabe für %u s gesperrt";
    struct row_t {
        const char *name;
        int rows;
        std::string own;  // the maker's --own arguments
        int column;
        const char *want;
    };
    const row_t cases[] = {
        {"taken", 213, "--own '0,4,Eingabe für %u s gesperrt'", 4, de},
        {"another column's cell is empty", 213, "--own '0,4,Eingabe für %u s gesperrt'", 5, en},
        {"no second sheet", 213, "", 4, en},
        {"the table is not in use", 212, "--own '0,4,Eingabe für %u s gesperrt'", 4, en},
        {"no number place", 213, "--own '0,4,Eingabe gesperrt'", 4, en},
        {"two number places", 213, "--own '0,4,%u und %u'", 4, en},
        {"another conversion", 213, "--own '0,4,%s für %u s'", 4, en},
        {"a percent sign at the end", 213, "--own '0,4,%u s 100%'", 4, en},
    };
    for (const row_t &c : cases) {
        SCOPED_TRACE(c.name);
        workbook(c.rows, 17, c.own);
        std::string out;
        load(out);
        language_current_set(c.column);
        EXPECT_STREQ(language_string_get(LANGUAGE_ROW_CODE_PAUSED), c.want);
        EXPECT_STREQ(language_string_get_in(LANGUAGE_ROW_CODE_PAUSED, 0), en);
        EXPECT_STREQ(language_string_get_in(LANGUAGE_ROW_CODE_PAUSED, 17), en);  // unknown column
    }
}

TEST_F(LanguageTest, NumberTakesItsPlaceInTheRowsText)
{
    workbook(213, 17, "--own '0,12,إدخال الرمز متوقف لمدة %u ث'");
    std::string out;
    ASSERT_EQ(load(out), 1);
    char buf[96];
    EXPECT_EQ(language_string_number(LANGUAGE_ROW_CODE_PAUSED, 60, buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "Code entry paused for 60 s");
    language_current_set(12);
    EXPECT_EQ(language_string_number(LANGUAGE_ROW_CODE_PAUSED, 7, buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "إدخال الرمز متوقف لمدة 7 ث");
    // Cut short at a character's start: "إدخ" is six bytes, the next letter two more.
    char small[8];
    EXPECT_EQ(language_string_number(LANGUAGE_ROW_CODE_PAUSED, 7, small, sizeof small), 1);
    EXPECT_STREQ(small, "إدخ");
    // A row without a number place gives nothing.
    EXPECT_EQ(language_string_number(17, 7, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "");
}

TEST_F(LanguageTest, NotAWorkbook)
{
    board_write_file("/app/app/language.xls", std::string(4096, 'x'));
    std::string out;
    EXPECT_EQ(load(out), 0);
    EXPECT_EQ(lang_xls_in_use(), 0);
    EXPECT_STREQ(language_string_get(86), "Language");
}

TEST_F(LanguageTest, SheetReader)
{
    workbook(3, 2, "--second-sheet --empty 2,1");
    xls_sheet_t *first = xls_sheet_open("/app/app/language.xls", 0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(xls_sheet_rows(first), 3);
    EXPECT_EQ(xls_sheet_cols(first), 2);
    std::string text;
    EXPECT_TRUE(xls_sheet_cell_text(first, 2, 0, text));
    EXPECT_EQ(text, "t2.0");
    EXPECT_FALSE(xls_sheet_cell_text(first, 2, 1, text));
    EXPECT_FALSE(xls_sheet_cell_text(first, 3, 0, text));
    EXPECT_FALSE(xls_sheet_cell_text(first, 0, -1, text));
    xls_sheet_close(first);
    xls_sheet_t *second = xls_sheet_open("/app/app/language.xls", 1);
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(xls_sheet_cell_text(second, 0, 0, text));
    EXPECT_EQ(text, "other sheet");
    xls_sheet_close(second);
    EXPECT_EQ(xls_sheet_open("/app/app/language.xls", 2), nullptr);
    EXPECT_EQ(xls_sheet_open("/app/app/none.xls", 0), nullptr);
}

// A workbook whose compound-file directory or sheet dimensions are damaged is refused with its
// reason before the .xls library sees it: that library reads past a stack buffer of its own
// when an entry's name length exceeds the 64-byte name field (a sanitizer build shows it), a
// directory chain that leaves the file or loops has no end, and a short or huge dimensions
// record makes it allocate hundreds of megabytes. The same book undamaged opens.
TEST_F(LanguageTest, DamagedWorkbookContainerIsRefused)
{
    constexpr size_t HEADER = 512, SECTOR = 512, ENTRY = 128, NAME_LENGTH_AT = 0x40;
    workbook(3, 2);
    std::string good;
    ASSERT_TRUE(board_read_file("/app/app/language.xls", good));
    auto le32 = [](const std::string &b, size_t at) {
        return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 |
               uint32_t(uint8_t(b[at + 2])) << 16 | uint32_t(uint8_t(b[at + 3])) << 24;
    };
    auto put32 = [](std::string &b, size_t at, uint32_t v) {
        for (int i = 0; i < 4; i++)
            b[at + i] = char(v >> (8 * i));
    };
    ASSERT_EQ(uint8_t(good[0x1E]), 9) << "the maker writes 512-byte sectors";
    const uint32_t dir = le32(good, 0x30);
    const size_t dir_at = HEADER + dir * SECTOR;
    const size_t fat_at = HEADER + le32(good, 0x4C) * SECTOR;
    const size_t book_entry_at = good.find(std::string("W\0o\0r\0k\0b\0o\0o\0k\0", 16));
    ASSERT_NE(book_entry_at, std::string::npos);
    ASSERT_GE(le32(good, book_entry_at + 0x78), 4096u) << "the maker keeps the book out of the mini stream";
    const size_t format_at = good.find(std::string("\x1e\x04", 2));  // a number format
    ASSERT_NE(format_at, std::string::npos);
    const size_t sst_at = good.find(std::string("\xfc\x00", 2));  // the shared strings
    ASSERT_NE(sst_at, std::string::npos);
    const size_t dims_at = good.find(std::string("\x00\x02\x0e\x00", 4));  // BIFF8 dimensions
    ASSERT_NE(dims_at, std::string::npos);
    struct damage {
        const char *name;
        std::function<void(std::string &)> apply;
        const char *reason;
    };
    const damage cases[] = {
        {"root name length as found by the fuzzer",
         [&](std::string &b) { b[dir_at + NAME_LENGTH_AT + 1] = 0x20; },
         "directory entry name longer than its field"},
        {"second entry's name one character too long",
         [&](std::string &b) { b[dir_at + ENTRY + NAME_LENGTH_AT] = 66; },
         "directory entry name longer than its field"},
        {"directory past the end",
         [&](std::string &b) { put32(b, 0x30, uint32_t(b.size() / SECTOR) + 3); },
         "directory chain outside the file"},
        {"directory chain loops", [&](std::string &b) { put32(b, fat_at + dir * 4, dir); },
         "directory chain outside the file"},
        {"signature", [&](std::string &b) { b[0] = 'x'; }, "not a compound file"},
        // The library copies the workbook's sectors up to the chain's end into a buffer of the
        // stream's size: a chain that loops back to its start overran it.
        {"workbook chain loops back to its start",
         [&](std::string &b) {
             uint32_t start = le32(b, book_entry_at + 0x74), last = start;
             while (le32(b, fat_at + last * 4) != 0xFFFFFFFE)
                 last = le32(b, fat_at + last * 4);
             put32(b, fat_at + last * 4, start);
         },
         "workbook stream outside the file"},
        // A sheet's dimensions record: the library sizes its cell table from it.
        {"dimensions record cut short", [&](std::string &b) { b[dims_at + 2] = 0; },
         "sheet dimensions record of a wrong length"},
        // A shared string's count: the library copies that many characters unchecked.
        {"shared string longer than its records",
         [&](std::string &b) {
             b[sst_at + 4 + 8] = char(0xFF);
             b[sst_at + 4 + 9] = char(0xFF);
         },
         "shared strings past their records"},
        // A number format's character count: the library copies that many characters.
        {"number format longer than its record",
         [&](std::string &b) {
             b[format_at + 4 + 2] = char(0xF8);
             b[format_at + 4 + 3] = char(0xFF);
         },
         "a string longer than its record"},
        {"a sheet of 65536 rows and 256 columns",
         [&](std::string &b) {
             put32(b, dims_at + 4 + 4, 0x10000);
             b[dims_at + 4 + 10] = 0;
             b[dims_at + 4 + 11] = 1;
         },
         "sheet dimensions past the cells a workbook may hold"},
    };
    for (const damage &d : cases) {
        std::string bad = good;
        d.apply(bad);
        board_write_file("/app/app/language.xls", bad);
        testing::internal::CaptureStdout();
        xls_sheet_t *sheet = xls_sheet_open("/app/app/language.xls", 0);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(sheet, nullptr) << d.name;
        xls_sheet_close(sheet);
        EXPECT_NE(out.find(std::string("damaged workbook refused: ") + d.reason), std::string::npos)
            << d.name << ": " << out;
    }
    // The fuzzer's own input: a valid book whose root entry names a length of 0x2016.
    std::ifstream in(MONITOR_SOURCE_DIR "/fuzz/corpus/xls_reader/libfreexl_iconv_stack_overread",
                     std::ios::binary);
    ASSERT_TRUE(in.good());
    board_write_file("/app/app/language.xls",
                     std::string(std::istreambuf_iterator<char>(in), {}));
    testing::internal::CaptureStdout();
    EXPECT_EQ(xls_sheet_open("/app/app/language.xls", 0), nullptr);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("name longer than its field"),
              std::string::npos);

    board_write_file("/app/app/language.xls", good);
    xls_sheet_t *sheet = xls_sheet_open("/app/app/language.xls", 0);
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(xls_sheet_rows(sheet), 3);
    xls_sheet_close(sheet);
}

// The table the board image gets at build time: English word for word in column 0.
TEST_F(LanguageTest, ImageTable)
{
    std::filesystem::path built = MONITOR_BINARY_DIR "/image/app/app/language.xls";
    ASSERT_TRUE(std::filesystem::exists(built));
    board_mkdirs("/app/app");
    std::filesystem::copy_file(built, board_path("/app/app/language.xls"));
    std::string out;
    ASSERT_EQ(load(out), 1) << out;
    EXPECT_EQ(lang_xls_null_count_get(), 0);
    xls_sheet_t *sheet = xls_sheet_open("/app/app/language.xls", 0);
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(xls_sheet_cols(sheet), 17);
    xls_sheet_close(sheet);
    // Column 0 must equal the built-in English table.
    std::string builtin[LANGUAGE_STRING_TOTAL];
    for (int r = 0; r < LANGUAGE_STRING_TOTAL; r++)
        builtin[r] = lang_xls_get_cell(r, 0);
    board_write_file("/app/app/language.xls", "");  // now fall back to the built-in table
    load(out);
    for (int r = 0; r < LANGUAGE_STRING_TOTAL; r++)
        EXPECT_EQ(builtin[r], language_string_get_in(r, 0)) << "row " << r;
    EXPECT_STRNE(builtin[0].c_str(), "");
}

// UTF-8 by hand: the letters of a text (a lead byte gives the length, each follower six bits).
std::u32string letters_of(const std::string &text)
{
    std::u32string out;
    for (size_t i = 0; i < text.size();) {
        auto b = (unsigned char)text[i];
        int len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        char32_t cp = len == 1 ? b : b & (0x3F >> (len - 1));
        for (int k = 1; k < len && i + k < text.size(); k++)
            cp = (cp << 6) | ((unsigned char)text[i + k] & 0x3F);
        i += len;
        out.push_back(cp);
    }
    return out;
}

// Every language column of the board image's table is that language: its own name in row 0,
// nearly every text its own word (names like "Wi-Fi" may stay), and, for a language of another
// script, nearly every text written in it.
TEST_F(LanguageTest, ImageTableCarriesEveryLanguage)
{
    std::filesystem::path built = MONITOR_BINARY_DIR "/image/app/app/language.xls";
    board_mkdirs("/app/app");
    std::filesystem::copy_file(built, board_path("/app/app/language.xls"));
    std::string out;
    ASSERT_EQ(load(out), 1);
    constexpr char32_t LATIN = 0;
    struct column_case {
        int column;
        const char *name;
        char32_t script_first, script_last;  // LATIN: no script of its own to look for
    };
    const column_case cases[] = {
        {1, "한국어", 0xAC00, 0xD7A3},    {2, "Русский", 0x0400, 0x04FF}, {3, "Nederlands", LATIN, LATIN},
        {4, "中文", 0x4E00, 0x9FFF},      {5, "Français", LATIN, LATIN},  {6, "Deutsch", LATIN, LATIN},
        {7, "Español", LATIN, LATIN},     {8, "Italiano", LATIN, LATIN},  {9, "Português", LATIN, LATIN},
        {10, "Polski", LATIN, LATIN},     {11, "Türkçe", LATIN, LATIN},   {12, "العربية", 0x0600, 0x06FF},
        {13, "فارسی", 0x0600, 0x06FF},    {14, "עברית", 0x0590, 0x05FF},  {15, "日本語", 0x3040, 0x9FFF},
        {16, "Tiếng Việt", LATIN, LATIN},
    };
    constexpr int OWN_WORDS_MIN = 195;  // of 213: brand and unit names stay as they are
    for (const column_case &c : cases) {
        EXPECT_STREQ(language_string_get_in(0, c.column), c.name);
        int own = 0, scripted = 0;
        for (int r = 0; r < LANGUAGE_STRING_TOTAL; r++) {
            std::string text = language_string_get_in(r, c.column);
            own += text != language_string_get_in(r, 0);
            for (char32_t cp : letters_of(text))
                if (cp >= c.script_first && cp <= c.script_last && c.script_first != LATIN) {
                    scripted++;
                    break;
                }
        }
        EXPECT_GE(own, OWN_WORDS_MIN) << c.name;
        if (c.script_first != LATIN) {
            EXPECT_GE(scripted, OWN_WORDS_MIN) << c.name;
        }
    }
}

// The board font covers every letter of every cell of the board image's table (so no text of
// any language is drawn with missing glyphs). Line breaks and the like are not drawn.
TEST_F(LanguageTest, BoardFontCoversEveryCellOfTheImageTable)
{
    const std::string image = MONITOR_BINARY_DIR "/image/app/app/";
    board_mkdirs("/app/app");
    std::filesystem::copy_file(image + "language.xls", board_path("/app/app/language.xls"));
    std::string out;
    ASSERT_EQ(load(out), 1);
    FT_Library lib = nullptr;
    ASSERT_EQ(FT_Init_FreeType(&lib), 0);
    FT_Face face = nullptr;
    ASSERT_EQ(FT_New_Face(lib, (image + "sat_dax.ttf").c_str(), 0, &face), 0);
    int letters = 0;
    for (int r = 0; r < LANGUAGE_STRING_TOTAL; r++)
        for (int c = 0; c < LANGUAGE_COLUMN_TOTAL; c++) {
            const std::string cell = lang_xls_get_cell(r, c);
            for (char32_t cp : letters_of(cell)) {
                if (cp < 0x20)
                    continue;
                letters++;
                EXPECT_NE(FT_Get_Char_Index(face, cp), 0u)
                    << "U+" << std::hex << (unsigned)cp << " in row " << std::dec << r << ", column " << c << ": " << cell;
            }
        }
    EXPECT_GT(letters, 20000);
    FT_Done_Face(face);
    FT_Done_FreeType(lib);
}

}  // namespace
