// Inside the camera SDK: the one fetch of the cloud storage key, shared by the encryptor and
// the picture container's key cache.
#pragma once

#include "cloud_encrypt.h"

// Asks the cloud for the storage key: 0 with the key NUL-padded to 16 bytes in key (no NUL
// after them), the action's code, or -803 for a reply without a key or with one above 16
// characters. The key is never logged.
int cloud_enc_key_fetch(char key[CLOUD_ENC_KEY_LEN]);
