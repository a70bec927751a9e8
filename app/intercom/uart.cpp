// The bus UART: raw mode, 1/10 s read time-out, no flow control; through the board's lines.
#include "uart.h"

#include <termios.h>

#include <cstdio>
#include <string>

#include "board/board.h"
#include "board/board_uart.h"

namespace {

constexpr uint32_t UART_FAIL_PAUSE_MS = 1000;
constexpr uint32_t UART_IO_PAUSE_MS = 1;

struct speed_row_t {
    int baud;
    speed_t code;
};
constexpr speed_row_t UART_SPEEDS[] = {{38400, B38400}, {19200, B19200}, {9600, B9600}, {4800, B4800},
                                       {2400, B2400},   {1200, B1200},   {300, B300}};

// Changes only the speed and keeps the port's other attributes as read. A speed outside the table
// returns false before the port is flushed or written.
bool speed_set(int fd, int speed)
{
    termios opt{};
    if (board_uart_tcgetattr(fd, &opt) != 0) {
        printf("tcgetattr fd error ");
        return false;
    }
    for (const auto &row : UART_SPEEDS) {
        if (row.baud != speed)
            continue;
        // TCIOFLUSH drops unread input and unsent output, so bytes queued at the old rate are not
        // mixed with those of the new one.
        board_uart_tcflush(fd, TCIOFLUSH);
        cfsetispeed(&opt, row.code);
        cfsetospeed(&opt, row.code);
        if (board_uart_tcsetattr(fd, TCSANOW, &opt) != 0) {
            printf("tcsetattr fd error ");
            return false;
        }
        return true;
    }
    return false;
}

// Reads the attributes afresh, so the speed that speed_set has just stored is carried along. All
// changes gather in opt and reach the port in one tcsetattr at the end; an unsupported size,
// parity or stop count returns earlier and leaves the port's format as it was.
bool format_set(int fd, int data_bits, int stop_bits, char parity)
{
    termios opt{};
    if (board_uart_tcgetattr(fd, &opt) != 0) {
        printf("tcgetattr fd ");
        return false;
    }
    opt.c_cflag |= CLOCAL | CREAD;
    // CSIZE is a bit field, so it must be cleared first: CS7 ORed onto a port already at CS8 would
    // still read as CS8.
    opt.c_cflag &= ~CSIZE;
    switch (data_bits) {
    case 7: opt.c_cflag |= CS7; break;
    case 8: opt.c_cflag |= CS8; break;
    default: printf("Unsupported data size."); return false;
    }
    switch (parity) {
    case 'n': case 'N':
        opt.c_cflag &= ~PARENB;
        opt.c_iflag &= ~INPCK;
        break;
    case 'o': case 'O':
        opt.c_cflag |= PARENB | PARODD;
        opt.c_iflag |= INPCK;
        break;
    case 'e': case 'E':
        opt.c_cflag |= PARENB;
        opt.c_cflag &= ~PARODD;
        opt.c_iflag |= INPCK;
        break;
    case 's': case 'S':
        opt.c_cflag &= ~(PARENB | CSTOPB);
        opt.c_iflag |= INPCK;
        break;
    default: printf("Unsupported parity."); return false;
    }
    // This switch runs after the parity one and has the last word on CSTOPB, so 's' with two stop
    // bits ends with two.
    switch (stop_bits) {
    case 1: opt.c_cflag &= ~CSTOPB; break;
    case 2: opt.c_cflag |= CSTOPB; break;
    default: printf("Unsupported stopbits."); return false;
    }
    opt.c_lflag &= ~(ICANON | ECHO | ECHOE | ISIG);
    opt.c_oflag &= ~(OPOST | ONLCR | OCRNL);
    // With IXON set, the bytes 0x11 and 0x13 would be taken as flow control, and the CR/NL flags
    // would alter bytes 0x0D and 0x0A; a binary frame needs them all unchanged.
    opt.c_iflag &= ~(IXON | IXOFF | IXANY | ICRNL | INLCR | IGNCR);
    opt.c_cc[VTIME] = 1;
    opt.c_cc[VMIN] = 0;
    board_uart_tcflush(fd, TCIFLUSH);
    if (board_uart_tcsetattr(fd, TCSANOW, &opt) != 0) {
        printf("tcsetattr fd ");
        return false;
    }
    return true;
}

}  // namespace

// A null name or a failed open returns -1 at once; a failed set-up closes the descriptor and
// sleeps one second first, which slows down a caller that retries in a loop.
int uart_open(const char *name, int speed, int data_bits, int stop_bits, char parity)
{
    if (!name)
        return -1;
    int fd = board_uart_open(std::string("/dev/") + name);
    if (fd < 0)
        return -1;
    const char *failed = nullptr;
    if (!speed_set(fd, speed))
        failed = "set speed faield ";
    else if (!format_set(fd, data_bits, stop_bits, parity))
        failed = "set uart_parity_set faield ";
    if (!failed)
        return fd;
    printf("%s", failed);
    board_uart_close(fd);  // not left open behind a failed set-up
    board_sleep_ms(UART_FAIL_PAUSE_MS);
    return -1;
}

// The count may be smaller than length, as with any write; nothing here sends the rest.
ssize_t uart_write(int fd, const void *data, size_t length)
{
    ssize_t n = board_uart_write(fd, data, length);
    board_sleep_ms(UART_IO_PAUSE_MS);
    return n;
}

ssize_t uart_read(int fd, void *buffer, size_t size)
{
    ssize_t n = board_uart_read(fd, buffer, size);
    board_sleep_ms(UART_IO_PAUSE_MS);
    return n;
}

int uart_close(int fd)
{
    board_uart_close(fd);
    return 1;
}
