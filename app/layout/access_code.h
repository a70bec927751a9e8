// The access code: a second four-digit code the service-password keypad accepts beside the
// service password. It is a setting of its own, kept in a small file beside the settings record
// (whose format stays as it is); without a valid file the build's default holds.
#pragma once

#include <cstddef>

constexpr const char *ACCESS_CODE_PATH = "/app/data/access_code.cfg";
constexpr const char *ACCESS_CODE_DEFAULT = "7290";
constexpr size_t ACCESS_CODE_DIGITS = 4;

// The current code (four digits and a NUL) into buffer of size bytes: 1, or 0 when it does not
// fit. The file's first line counts when it holds exactly four digits, else the default.
int access_code_get(char *buffer, size_t size);
// Stores a code of exactly four digits (owner-only file): 1, or 0 when refused or not written.
int access_code_set(const char *code);
