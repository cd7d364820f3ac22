// Small hostile files for the Jpeg rows of the hostile-file table.
#pragma once

#include <vector>

#include "HostileRun.h"

inline std::vector<HostileCase> HostileJpegCases()
{
    return {};
}
