// The board's serial lines. A named line ("ttySAK1", the intercom bus) is a shared wire that
// joins every unit that opened it: each byte written goes to every open end of the line (the
// writer hears its own bytes too, as on a two-wire bus), arriving one character time after the
// previous byte on the wire, on the board clock (10 bit times per byte at 8N1). A read returns
// only what has arrived by now, so a frame written at once may be read in pieces.
//
// Units in one process share the line directly. Units in several processes on one machine
// share it through a hub folder: set MONITOR_BOARD_BUS (or call board_uart_hub_dir_set) to the
// same folder in each process; every process binds one datagram socket there per open line.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Opens a serial device by its device path ("/dev/ttySAK1"). Returns a board descriptor
// (not a host descriptor), or -1 when the board has no such line.
int board_uart_open(std::string_view device_path);
int board_uart_close(int fd);
// Non-blocking: returns the bytes that have arrived (up to size), or -1 with errno EAGAIN
// when none has; -1 with EBADF for a descriptor that is not open.
ssize_t board_uart_read(int fd, void *buf, size_t size);
// Puts the bytes on the wire after anything still being sent; returns size, or -1 (EBADF).
ssize_t board_uart_write(int fd, const void *buf, size_t size);
// Line settings as termios: speed, character size, parity and stop bits set the byte time.
int board_uart_tcgetattr(int fd, struct termios *attr);
int board_uart_tcsetattr(int fd, int when, const struct termios *attr);
int board_uart_tcflush(int fd, int queue);

// Blocks until the descriptor has a byte to read or the board clock reaches deadline_us,
// whichever comes first: a write to the line in this process, a byte from a unit in another
// process and the end of a byte's wire time all end the wait as soon as they happen. On the
// manual clock it is a sleep of manual_poll_us, so that tests stepping the clock see the
// caller's poll. Returns 1 when a byte is there, 0 when not, -1 (EBADF) for a descriptor
// that is not open (at once).
int board_uart_wait_us(int fd, uint64_t deadline_us, uint64_t manual_poll_us);

// The wire time of one byte in microseconds with the descriptor's settings.
uint64_t board_uart_byte_us(int fd);

// The hub folder for units in other processes ("" = this process only). Takes effect for
// lines opened afterwards.
void board_uart_hub_dir_set(const std::string &dir);

// Puts bytes on a line as an outside unit would (a stray or corrupted byte, a unit that is not
// a monitor process); timing as for a write. Returns 0, or -1 when nobody has the line open.
int board_uart_inject(std::string_view device_path, const void *buf, size_t size);
