// The regional URL-configuration hosts the cloud stand-in answers for (standin.h names them
// on the board and in its certificate), pointed at a stand-in's port.
#pragma once

#include <string>

#include "iot_cloud_cfg.h"

constexpr const char *STANDIN_REGIONS[IOT_REGION_CNT] = {"ay.test", "az.test", "eu.test", "ue.test", "we.test"};

inline void standin_point_regions(int port)
{
    for (int i = 0; i < IOT_REGION_CNT; i++)
        iot_cfg_set_region_host(i, (std::string(STANDIN_REGIONS[i]) + ":" + std::to_string(port)).c_str());
}
