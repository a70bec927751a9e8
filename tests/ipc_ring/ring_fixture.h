// A fresh board and an empty ring buffer per test, and frames whose bytes tell their number.
#pragma once

#include <vector>

#include "board_fixture.h"
#include "vamo_ipc_ring_buffer.h"

class RingTest : public BoardTest {
protected:
    void TearDown() override
    {
        vamo_ipc_ring_buffer_release_all();
        BoardTest::TearDown();
    }
    // Appends a frame of the given size filled with the byte n.
    static int put(int ch, uint32_t size, uint32_t type, uint8_t n = 0)
    {
        std::vector<uint8_t> bytes(size, n);
        return vamo_ipc_ring_buffer_append_data(ch, bytes.data(), size, type, n);
    }
};
