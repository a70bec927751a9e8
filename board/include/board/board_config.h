// The world around the board, read from the board's root when it starts (board_init): the names
// its network resolves, the Wi-Fi networks within reach and the cameras plugged into its inputs.
// A unit started as a program (not in a test) has no other door for them: they are the board's
// own configuration, kept in its own folder under the root, never the monitor's.
//
//   /var/board/hosts    one "ADDRESS NAME [NAME...]" a line, as /etc/hosts (IPv4 only)
//   /var/board/wifi     one network a line: SSID <tab> SIGNAL_DBM <tab> FLAGS <tab> PASSPHRASE
//                       (FLAGS as wpa_cli prints them; "[ESS]" alone and no passphrase: open)
//   /var/board/cameras  one "INPUT FORMAT [FILE]" a line (input 1..5, the decoder's format code,
//                       board_i2c.h; FILE a video file the input plays in a loop, a device path
//                       under the root, board_media.h; without one the input shows its pattern)
//   /var/board/address  the board's own address on the house network, a loopback address
//                       (what DHCP leases it, board_wifi.h; its sockets bind there)
//
// Every file is optional. Blank lines and lines starting with '#' are skipped; a line that does
// not parse is skipped with a message naming its file and line number (never its text: the
// Wi-Fi file holds pass phrases).
#pragma once

constexpr const char *BOARD_CONFIG_HOSTS = "/var/board/hosts";
constexpr const char *BOARD_CONFIG_WIFI = "/var/board/wifi";
constexpr const char *BOARD_CONFIG_CAMERAS = "/var/board/cameras";
constexpr const char *BOARD_CONFIG_ADDRESS = "/var/board/address";

// Reads the four files and adds what they hold to the board (names to its table, networks to
// those within reach, cameras to its inputs, the address to its lease). Returns the number of entries taken.
int board_config_load();
