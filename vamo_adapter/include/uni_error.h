// Status codes of the cloud code's adapter and base services: 0 success, negative failure.
#pragma once

enum {
    OPRT_OK = 0,
    OPRT_COM_ERROR = -1,
    OPRT_INVALID_PARM = -2,
    OPRT_MALLOC_FAILED = -3,

    OPRT_INIT_MUTEX_FAILED = -104,
    OPRT_MUTEX_LOCK_FAILED = -105,
    OPRT_MUTEX_UNLOCK_FAILED = -108,
    OPRT_MUTEX_RELEASE_FAILED = -109,

    OPRT_MEM_POOL_LOCK = -110,
    OPRT_MEM_PART_EMPTY = -111,
    OPRT_MEM_PART_FULL = -112,
    OPRT_MEM_PART_NOT_FOUND = -113,

    OPRT_LOG_MODULE_NOT_FOUND = -114,

    OPRT_INIT_SEM_FAILED = -201,
    OPRT_WAIT_SEM_FAILED = -202,
    OPRT_POST_SEM_FAILED = -203,

    OPRT_THRD_CR_FAILED = -302,

    OPRT_TIMER_ID_IN_USE = -401,
    OPRT_TIMER_NOT_FOUND = -402,
    OPRT_TIMER_ID_BELOW_LAST = -403,

    OPRT_MSG_NOT_FOUND = -501,
    OPRT_MSG_LIST_EMPTY = -502,

    OPRT_LOG_FILTERED = -1002,
    OPRT_LOG_FORMAT_EMPTY = -1003,

    OPRT_SOCK_BASE = -3000,  // a negative descriptor d gives d - 3000; a failed lookup -3000
};
