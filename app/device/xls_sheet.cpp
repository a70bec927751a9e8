// Worksheet reader over FreeXL.
#include "xls_sheet.h"

#include <freexl.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "board/board.h"
#include "le_bytes.h"

struct xls_sheet_t {
    const void *handle = nullptr;
    unsigned int rows = 0;
    unsigned short cols = 0;
};

namespace {

// The compound file (OLE2) around the workbook stream. FreeXL converts every directory entry's
// name with the length the entry states, from a 64-byte copy on its stack: a length above 64
// makes it read past that copy. The directory is walked here first and such a file refused.
constexpr uint8_t CFB_SIGNATURE[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
constexpr size_t CFB_HEADER_SIZE = 512;
constexpr size_t CFB_BYTE_ORDER_AT = 0x1C;
constexpr uint16_t CFB_LITTLE_ENDIAN = 0xFFFE;
constexpr size_t CFB_SECTOR_SHIFT_AT = 0x1E;
constexpr size_t CFB_DIR_START_AT = 0x30;
constexpr size_t CFB_DIFAT_START_AT = 0x44;
constexpr size_t CFB_HEADER_DIFAT_AT = 0x4C;
constexpr uint32_t CFB_HEADER_DIFAT_COUNT = 109;
constexpr uint32_t CFB_END_OF_CHAIN = 0xFFFFFFFE;
constexpr uint32_t CFB_LAST_REGULAR = 0xFFFFFFFA;  // sector numbers above it are markers
constexpr size_t CFB_ENTRY_SIZE = 128;
constexpr size_t CFB_NAME_BYTES = 64;  // UTF-16LE, the terminating zero included
constexpr size_t CFB_NAME_LENGTH_AT = 0x40;
constexpr size_t CFB_TYPE_AT = 0x42;
constexpr size_t CFB_START_AT = 0x74;
constexpr size_t CFB_SIZE_AT = 0x78;
constexpr uint8_t CFB_TYPE_STREAM = 2;
constexpr uint8_t CFB_TYPE_ROOT = 5;
constexpr size_t CFB_MINI_CUTOFF_AT = 0x38;  // smaller streams live in the mini stream
constexpr size_t CFB_MINI_FAT_START_AT = 0x3C;
constexpr size_t CFB_MINI_FAT_COUNT_AT = 0x40;
constexpr size_t CFB_MINI_SECTOR = 64;
// The workbook stream's records. FreeXL sizes a sheet's cell table from its dimensions record
// before any cell is read, from whatever bytes follow when the record is short: one damaged
// book asked for 65537 x 131 cells (270 MB). Sheets of this device are the language table and
// the credential list (at most 65536 rows of a few columns).
constexpr uint16_t BIFF_DIMENSIONS = 0x0200;
constexpr uint16_t BIFF8_DIMENSIONS_SIZE = 14;  // rows as 32 bits
constexpr uint16_t BIFF5_DIMENSIONS_SIZE = 10;  // rows as 16 bits
constexpr uint16_t BIFF_SST = 0x00FC;       // the shared strings
constexpr uint16_t BIFF_CONTINUE = 0x003C;  // carries on the record before it
constexpr size_t BIFF_SST_COUNTS = 8;       // total and unique counts before the strings
constexpr uint16_t BIFF_BOF = 0x0809;
constexpr uint16_t BIFF8_VERSION = 0x0600;
// Records that carry one string after a fixed part, and where its count lies (BIFF8): a count
// of 16 bits, or of 8 bits, followed by a flags byte.
struct biff_string_t {
    uint16_t type;
    uint8_t count_at;
    uint8_t count_bytes;
};
constexpr biff_string_t BIFF8_STRINGS[] = {
    {0x041E, 2, 2},   // FORMAT
    {0x0031, 14, 1},  // FONT
    {0x0085, 6, 1},   // BOUNDSHEET
    {0x0204, 6, 2},   // LABEL
};
constexpr uint8_t XLS_STR_WIDE = 0x01, XLS_STR_EXT = 0x04, XLS_STR_RICH = 0x08;
constexpr uint64_t XLS_CELLS_MAX = uint64_t(65536) * 16;
static_assert(CFB_HEADER_DIFAT_AT + CFB_HEADER_DIFAT_COUNT * 4 == CFB_HEADER_SIZE,
              "the header's sector list fills the header");
static_assert(CFB_NAME_LENGTH_AT == CFB_NAME_BYTES, "the name length follows the name");

struct cfb_stream {
    bool found = false;
    uint32_t start = 0;
    uint32_t size = 0;
};

struct cfb_file {
    FILE *f = nullptr;
    size_t sector_size = 0;
    uint32_t sectors = 0;  // whole sectors after the header
    uint8_t header[CFB_HEADER_SIZE];
    cfb_stream root, book;
};

// Sector `n` into `buf` (sector_size bytes); false when it lies outside the file.
bool read_sector(const cfb_file &cf, uint32_t n, uint8_t *buf)
{
    if (n >= cf.sectors)
        return false;
    long at = long(CFB_HEADER_SIZE + size_t(n) * cf.sector_size);
    return fseek(cf.f, at, SEEK_SET) == 0 && fread(buf, 1, cf.sector_size, cf.f) == cf.sector_size;
}

// The FAT sector holding entry `index` of the FAT: from the header's list, then the DIFAT chain.
bool fat_sector_of(const cfb_file &cf, uint32_t index, uint32_t *out)
{
    if (index < CFB_HEADER_DIFAT_COUNT) {
        *out = le32(cf.header + CFB_HEADER_DIFAT_AT + index * 4);
        return true;
    }
    index -= CFB_HEADER_DIFAT_COUNT;
    const uint32_t per_sector = uint32_t(cf.sector_size / 4) - 1;  // the last one links on
    std::string buf(cf.sector_size, '\0');
    auto *b = reinterpret_cast<uint8_t *>(buf.data());
    uint32_t sector = le32(cf.header + CFB_DIFAT_START_AT);
    for (uint32_t hops = 0; hops <= cf.sectors; hops++) {
        if (!read_sector(cf, sector, b))
            return false;
        if (index < per_sector) {
            *out = le32(b + index * 4);
            return true;
        }
        index -= per_sector;
        sector = le32(b + per_sector * 4);
    }
    return false;
}

// The sector after `n` in its chain.
bool next_sector(const cfb_file &cf, uint32_t n, uint32_t *out)
{
    const uint32_t per_sector = uint32_t(cf.sector_size / 4);
    uint32_t fat = 0;
    std::string buf(cf.sector_size, '\0');
    auto *b = reinterpret_cast<uint8_t *>(buf.data());
    if (!fat_sector_of(cf, n / per_sector, &fat) || !read_sector(cf, fat, b))
        return false;
    *out = le32(b + (n % per_sector) * 4);
    return true;
}

// A chain of regular sectors from `start`, `size` bytes of it. The chain must end where its
// size does: FreeXL copies a stream's sectors until the chain's end into a buffer of the
// stream's size, so a chain that runs on (or loops) would write past that buffer.
bool read_chain(const cfb_file &cf, uint32_t start, uint32_t size, std::string &out)
{
    out.clear();
    if (size > uint64_t(cf.sectors) * cf.sector_size)
        return false;
    std::string buf(cf.sector_size, '\0');
    auto *b = reinterpret_cast<uint8_t *>(buf.data());
    uint32_t sector = start;
    for (uint32_t hops = 0; out.size() < size; hops++) {
        if (hops >= cf.sectors || sector > CFB_LAST_REGULAR || !read_sector(cf, sector, b))
            return false;
        out.append(buf, 0, std::min<size_t>(cf.sector_size, size - out.size()));
        if (!next_sector(cf, sector, &sector))
            return false;
    }
    return size == 0 || sector == CFB_END_OF_CHAIN;
}

// A stream smaller than the cut-off: 64-byte sectors of the root entry's stream, chained by the
// mini FAT.
bool read_mini_chain(const cfb_file &cf, uint32_t start, uint32_t size, std::string &out)
{
    out.clear();
    std::string mini, mini_fat;
    uint32_t fat_bytes = le32(cf.header + CFB_MINI_FAT_COUNT_AT) * uint32_t(cf.sector_size);
    if (!cf.root.found || !read_chain(cf, cf.root.start, cf.root.size, mini) ||
        !read_chain(cf, le32(cf.header + CFB_MINI_FAT_START_AT), fat_bytes, mini_fat))
        return false;
    const auto *fat = reinterpret_cast<const uint8_t *>(mini_fat.data());
    uint32_t sector = start;
    for (size_t hops = 0; out.size() < size; hops++) {
        size_t at = size_t(sector) * CFB_MINI_SECTOR;
        if (hops > mini.size() / CFB_MINI_SECTOR || at + CFB_MINI_SECTOR > mini.size() ||
            size_t(sector) * 4 + 4 > mini_fat.size())
            return false;
        out.append(mini, at, std::min<size_t>(CFB_MINI_SECTOR, size - out.size()));
        sector = le32(fat + size_t(sector) * 4);
    }
    return size == 0 || sector == CFB_END_OF_CHAIN;
}

// Whether an entry's name is the ASCII text (UTF-16LE in the entry).
bool entry_named(const uint8_t *entry, const char *name)
{
    size_t n = strlen(name);
    if (le16(entry + CFB_NAME_LENGTH_AT) != (n + 1) * 2)
        return false;
    for (size_t i = 0; i < n; i++)
        if (le16(entry + i * 2) != uint8_t(name[i]))
            return false;
    return true;
}

void note_entry(cfb_file &cf, const uint8_t *entry)
{
    cfb_stream *which = nullptr;
    if (entry[CFB_TYPE_AT] == CFB_TYPE_ROOT)
        which = &cf.root;
    else if (entry[CFB_TYPE_AT] == CFB_TYPE_STREAM && !cf.book.found &&
             (entry_named(entry, "Workbook") || entry_named(entry, "Book")))
        which = &cf.book;
    if (which && !which->found)
        *which = cfb_stream{true, le32(entry + CFB_START_AT), le32(entry + CFB_SIZE_AT)};
}

// The bytes of a record and of the CONTINUE records after it, read as one run: a character run
// cut by a record's end carries on after a fresh flags byte, anything else straight on.
struct biff_run {
    const uint8_t *p;
    std::vector<std::pair<size_t, size_t>> segs;  // [begin, end) of each record's data
    size_t seg = 0, at = 0;

    size_t left() const { return segs[seg].second - at; }
    bool next()
    {
        if (++seg >= segs.size())
            return false;
        at = segs[seg].first;
        return true;
    }
    bool read(uint8_t *out, size_t n)
    {
        for (size_t i = 0; i < n; i++) {
            while (left() == 0)
                if (!next())
                    return false;
            out[i] = p[at++];
        }
        return true;
    }
    bool skip(size_t n)
    {
        while (n > left()) {
            n -= left();
            if (!next())
                return false;
        }
        at += n;
        return true;
    }
    bool chars(size_t count, bool wide)
    {
        while (count > 0) {
            if (left() == 0) {
                uint8_t flags = 0;
                if (!next() || !read(&flags, 1))
                    return false;
                wide = flags & XLS_STR_WIDE;
            }
            size_t width = wide ? 2 : 1, n = std::min(count, left() / width);
            if (n == 0)
                return false;  // a character cut in two
            at += n * width;
            count -= n;
        }
        return true;
    }
};

// Whether every shared string lies within its records: FreeXL copies a string's characters
// as its count states, past the record's buffer when the count lies.
bool sst_fits(const std::string &book, size_t record)
{
    const auto *p = reinterpret_cast<const uint8_t *>(book.data());
    biff_run r{p, {}};
    for (size_t at = record; at + 4 <= book.size();) {
        uint16_t type = le16(p + at), len = le16(p + at + 2);
        if ((at != record && type != BIFF_CONTINUE) || at + 4 + len > book.size())
            break;
        r.segs.emplace_back(at + 4, at + 4 + len);
        at += 4 + len;
    }
    if (r.segs.empty() || r.segs[0].second - r.segs[0].first < BIFF_SST_COUNTS)
        return false;
    uint32_t unique = le32(p + r.segs[0].first + 4);
    r.at = r.segs[0].first + BIFF_SST_COUNTS;
    for (uint32_t i = 0; i < unique; i++) {
        uint8_t head[3], more[4];
        if (!r.read(head, sizeof head))
            return false;
        uint32_t runs = 0, ext = 0;
        if (head[2] & XLS_STR_RICH) {
            if (!r.read(more, 2))
                return false;
            runs = le16(more);
        }
        if (head[2] & XLS_STR_EXT) {
            if (!r.read(more, 4))
                return false;
            ext = le32(more);
        }
        if (!r.chars(le16(head), head[2] & XLS_STR_WIDE) || !r.skip(size_t(runs) * 4 + ext))
            return false;
    }
    return true;
}

// Whether a record's one string lies within it: FreeXL copies the characters its count states.
bool string_fits(const uint8_t *rec, size_t len, const biff_string_t &f)
{
    size_t at = f.count_at + f.count_bytes + 1;  // the count and the flags byte
    if (len < at)
        return false;
    size_t count = f.count_bytes == 2 ? le16(rec + f.count_at) : rec[f.count_at];
    uint8_t flags = rec[at - 1];
    if (flags & XLS_STR_RICH)
        at += 2;
    if (flags & XLS_STR_EXT)
        at += 4;
    return at + count * ((flags & XLS_STR_WIDE) ? 2 : 1) <= len;
}

// Why the workbook stream's records cannot go to FreeXL, or null when they may.
const char *biff_fault(const std::string &book)
{
    const auto *p = reinterpret_cast<const uint8_t *>(book.data());
    bool biff8 = false;
    for (size_t at = 0; at + 4 <= book.size();) {
        uint16_t type = le16(p + at), len = le16(p + at + 2);
        at += 4;
        if (at + len > book.size())
            break;  // a record cut by the stream's end: FreeXL stops there itself
        if (type == BIFF_SST && !sst_fits(book, at - 4))
            return "shared strings past their records";
        if (type == BIFF_BOF && len >= 2)
            biff8 = le16(p + at) == BIFF8_VERSION;
        for (const biff_string_t &f : BIFF8_STRINGS)
            if (biff8 && type == f.type && !string_fits(p + at, len, f))
                return "a string longer than its record";
        if (type == BIFF_DIMENSIONS) {
            uint64_t rows = 0, cols = 0;
            if (len == BIFF8_DIMENSIONS_SIZE) {
                rows = le32(p + at + 4);
                cols = le16(p + at + 10);
            } else if (len == BIFF5_DIMENSIONS_SIZE) {
                rows = le16(p + at + 2);
                cols = le16(p + at + 6);
            } else {
                return "sheet dimensions record of a wrong length";
            }
            if (rows * cols > XLS_CELLS_MAX)
                return "sheet dimensions past the cells a workbook may hold";
        }
        at += len;
    }
    return nullptr;
}

// Why the compound file cannot go to FreeXL, or null when it may.
const char *cfb_fault(cfb_file &cf)
{
    if (fread(cf.header, 1, CFB_HEADER_SIZE, cf.f) != CFB_HEADER_SIZE ||
        memcmp(cf.header, CFB_SIGNATURE, sizeof CFB_SIGNATURE) != 0)
        return "not a compound file";
    uint16_t shift = le16(cf.header + CFB_SECTOR_SHIFT_AT);
    if (le16(cf.header + CFB_BYTE_ORDER_AT) != CFB_LITTLE_ENDIAN || (shift != 9 && shift != 12))
        return "bad compound file header";
    cf.sector_size = size_t(1) << shift;
    if (fseek(cf.f, 0, SEEK_END) != 0)
        return "unreadable";
    long size = ftell(cf.f);
    if (size < long(CFB_HEADER_SIZE))
        return "unreadable";
    cf.sectors = uint32_t((size_t(size) - CFB_HEADER_SIZE) / cf.sector_size);
    std::string buf(cf.sector_size, '\0');
    auto *b = reinterpret_cast<uint8_t *>(buf.data());
    uint32_t sector = le32(cf.header + CFB_DIR_START_AT);
    // Every sector of the chain once at most: a longer chain loops.
    for (uint32_t hops = 0; sector != CFB_END_OF_CHAIN; hops++) {
        if (hops >= cf.sectors || sector > CFB_LAST_REGULAR || !read_sector(cf, sector, b))
            return "directory chain outside the file";
        for (size_t at = 0; at + CFB_ENTRY_SIZE <= cf.sector_size; at += CFB_ENTRY_SIZE) {
            if (le16(b + at + CFB_NAME_LENGTH_AT) > CFB_NAME_BYTES)
                return "directory entry name longer than its field";
            note_entry(cf, b + at);
        }
        if (!next_sector(cf, sector, &sector))
            return "directory chain outside the file";
    }
    if (!cf.book.found)
        return "no workbook stream";
    std::string book;
    bool mini = cf.book.size < le32(cf.header + CFB_MINI_CUTOFF_AT);
    if (!(mini ? read_mini_chain(cf, cf.book.start, cf.book.size, book)
               : read_chain(cf, cf.book.start, cf.book.size, book)))
        return "workbook stream outside the file";
    return biff_fault(book);
}

// True when the workbook file's container is sound enough to hand to FreeXL; says why not.
bool workbook_container_ok(const std::string &path)
{
    cfb_file cf;
    cf.f = fopen(path.c_str(), "rb");
    if (!cf.f)
        return false;
    const char *fault = cfb_fault(cf);
    fclose(cf.f);
    if (fault)
        printf("%s: damaged workbook refused: %s\n", path.c_str(), fault);
    return fault == nullptr;
}

}  // namespace

xls_sheet_t *xls_sheet_open(const char *device_path, int index)
{
    if (!device_path || index < 0)
        return nullptr;
    const std::string path = board_path(device_path);
    if (!workbook_container_ok(path))
        return nullptr;
    const void *handle = nullptr;
    if (freexl_open(path.c_str(), &handle) != FREEXL_OK) {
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
