// The SD card: mounting it on "/mnt/tf".
#pragma once

// Creates "/mnt/tf" when missing and mounts the card's device on it when one is present.
int mount_sdcard_func(void);
