// Small hostile files for the Gif rows of the hostile-file table.
#pragma once

#include <vector>

#include "HostileRun.h"

inline std::vector<HostileCase> HostileGifCases()
{
    return {};
}
