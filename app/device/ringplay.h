// The ring-tone player (declarations the key thread calls).
#pragma once

// Plays the key tone; start and end are called with the ring index (either may be null).
int ringplay_keytone(void (*start_cb)(int ring), void (*end_cb)(int ring));
