// Small hostile files for the Jas rows of the hostile-file table.
#pragma once

#include <vector>

#include "HostileRun.h"

inline std::vector<HostileCase> HostileJasCases()
{
    return {};
}
