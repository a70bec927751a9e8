// A fresh board root with the resource pack and the font of the board image, for tests of the
// logo screen and the start-up.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "../support/board_fixture.h"
#include "lvgl.h"

class LogoTest : public BoardTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Copies a file of the built board image ("/app/app/rom.bin") into the board root.
    static void image_file_install(const std::string &device_path);
    // The bus frames with the given command seen on the intercom line since bus_listen().
    void bus_listen();
    int bus_frames(uint8_t command);

    // Names of the start-up steps asked for, in order; which of them run.
    static std::vector<std::string> steps;
    static std::vector<std::string> run_steps;
    static bool (*step_filter)(const std::string &);
    static bool step_hook(const char *name);

    int bus_fd_ = -1;
    std::vector<uint8_t> bus_bytes_;
};
