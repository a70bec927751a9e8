// Small string and number utilities of the cloud code.
#pragma once

#include <cstdint>

// Declares helpers for text, hex, byte sorting and version strings; the log releases str_dup
// copies with Free and takes null as a failed allocation.
char *str_dup(const char *s);
int str_compare(const char *a, const char *b);
int str_ncase_compare(const char *a, const char *b, unsigned int n);
char *bytes_to_hex_upper(char *out, const uint8_t *bytes, int n);
uint8_t hex_char_value(char c);
void hex_to_bytes(uint8_t *out, const char *text, int len);
int str_rfind_char(const char *s, int skip, char c);
void str_sort_bytes(int ascending, uint8_t *buf, int len);
int check_version_format(const char *s);
