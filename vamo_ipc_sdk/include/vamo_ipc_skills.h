// The camera's skills report: which features the device offers (cloud storage, WebRTC, P2P,
// the cloud streamer...), with the SDK version and the number of video channels, told to the
// cloud once per process on the first "online". The starting modules set their values first.
#pragma once

#include <cstdint>

enum vamo_ipc_skill_e {
    IPC_SKILL_CLOUD_STORAGE = 0,
    IPC_SKILL_WEBRTC = 1,
    IPC_SKILL_LOW_POWER = 2,
    IPC_SKILL_AI_DETECT = 3,
    IPC_SKILL_LOCAL_STORAGE = 4,
    IPC_SKILL_CLOUD_GW = 5,
    IPC_SKILL_EXTRA = 6,  // a JSON fragment (text), quotes written as \"
    IPC_SKILL_DOORBELL_STORAGE = 7,
    IPC_SKILL_P2P = 8,
    IPC_SKILL_PX = 9,
    IPC_SKILL_COUNT = 10,
};

constexpr int IPC_SKILL_BUF_LEN = 1024;   // the whole skills text
constexpr int IPC_SKILL_EXTRA_MAX = 512;  // characters of the extra fragment
constexpr const char *IPC_SKILL_SDK_VERSION = "4.8.9";

// Id 6: value points to the fragment text (refused whole, -2, when longer than 512
// characters); other known ids: value points to an int32_t. An unknown id is logged, 0.
int vamo_ipc_skill_enable(int id, const void *value);
// Builds the skills text and sends it with the skill-update action; a text that does not fit
// 1024 bytes is not sent.
void vamo_ipc_upload_skills(void);
// Appends length characters of fragment at buf + *used when *used + length stays below 1024;
// else logs "skill buf is not enough" and gives -2 (buf unchanged).
int __fill_skills(const char *fragment, int length, char *buf, int *used);

// Tests only: every skill back to 0, the fragment empty.
void vamo_ipc_skills_reset(void);
