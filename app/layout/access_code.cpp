// The access code setting: one line of four digits in its own file.
#include "access_code.h"

#include <cstring>
#include <string>

#include "board/board.h"

namespace {

constexpr mode_t ACCESS_CODE_MODE = 0600;

bool four_digits(const std::string &text)
{
    if (text.size() != ACCESS_CODE_DIGITS)
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

} // namespace

int access_code_get(char *buffer, size_t size)
{
    // Five bytes are needed, four digits and the NUL; a smaller buffer is left untouched.
    if (!buffer || size < ACCESS_CODE_DIGITS + 1)
        return 0;
    std::string text;
    std::string code = ACCESS_CODE_DEFAULT;
    if (board_read_file(ACCESS_CODE_PATH, text)) {
        // Without a newline, find gives npos and substr takes the whole text. A line such as
        // "1234\r" has five characters and falls back to the default.
        std::string line = text.substr(0, text.find('\n'));
        if (four_digits(line))
            code = line;
    }
    memcpy(buffer, code.c_str(), ACCESS_CODE_DIGITS + 1);
    return 1;
}

int access_code_set(const char *code)
{
    // strnlen stops after five characters, so a longer string is refused without being read to its
    // end.
    if (!code || !four_digits(std::string(code, strnlen(code, ACCESS_CODE_DIGITS + 1))))
        return 0;
    return board_write_file(ACCESS_CODE_PATH, std::string(code) + "\n", ACCESS_CODE_MODE) == 0;
}
