// Shared between the board's own source files only.
#pragma once

// Resets per-board state (command log, events, modules, RTC) when the board is re-rooted.
void board_state_reset();
// Registers the built-in command models (called once, on first command).
void board_cmd_builtin_register();
// The board models of later devices (Wi-Fi, flash): their commands and their reset.
void board_models_register();
void board_models_reset();
