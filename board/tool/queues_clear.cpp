// Removes the message queues that a run on a board root left behind when it did not end
// cleanly (killed, or ended by a closed output): usage board_queues_clear ROOT.
#include <sys/ipc.h>
#include <sys/msg.h>

#include <cstdio>

#include "board/board.h"

namespace {

constexpr int KEY_PROJ_COUNT = 256;  // the keys of one root: its base plus 0-255

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 2 || board_init(argv[1]) != 0) {
        std::fprintf(stderr, "usage: %s BOARD_ROOT\n", argv[0]);
        return 2;
    }
    key_t base = board_ipc_key_base();  // the root's own block: its claim is found by its mark
    int removed = 0;
    for (int proj = 1; proj < KEY_PROJ_COUNT; proj++) {
        int id = msgget(base + proj, 0);
        if (id >= 0 && msgctl(id, IPC_RMID, nullptr) == 0)
            removed++;
    }
    board_ipc_release();  // and the claim
    std::printf("%d queues removed\n", removed);
    return 0;
}
