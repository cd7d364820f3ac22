// Small hostile files for the Png rows of the hostile-file table.
#pragma once

#include <vector>

#include "HostileRun.h"

inline std::vector<HostileCase> HostilePngCases()
{
    return {};
}
