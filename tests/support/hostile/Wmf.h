// Small hostile files for the Wmf rows of the hostile-file table.
#pragma once

#include <vector>

#include "HostileRun.h"

inline std::vector<HostileCase> HostileWmfCases()
{
    return {};
}
