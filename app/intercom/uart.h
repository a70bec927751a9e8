// The serial port of the intercom bus, opened raw and non-blocking.
#pragma once

#include <sys/types.h>

#include <cstddef>

// Opens "/dev/" + name with the given speed (38400, 19200, 9600, 4800, 2400, 1200, 300),
// data bits (7, 8), stop bits (1, 2) and parity letter (n, o, e, s in either case).
// Returns the descriptor, or -1.
int uart_open(const char *name, int speed, int data_bits, int stop_bits, char parity);
// One write, then 1 ms of sleep; returns what the write returned.
ssize_t uart_write(int fd, const void *data, size_t length);
// One non-blocking read, then 1 ms of sleep; -1 when nothing is waiting.
ssize_t uart_read(int fd, void *buffer, size_t size);
int uart_close(int fd);
