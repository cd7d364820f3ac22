// Small hostile files for the Tiff rows of the hostile-file table.
#pragma once

#include <vector>

#include "HostileRun.h"

inline std::vector<HostileCase> HostileTiffCases()
{
    return {};
}
