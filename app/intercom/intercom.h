// The intercom bus (declarations the device modules call).
#pragma once

// Sends a bus command to a unit address (1..4, 0xFF all); 1 sent, 0 failed.
int intercom_cmd_send(int address, int command);
