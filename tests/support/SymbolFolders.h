// The folders that the symbol writer makes beside the files it writes (".qrgen-" and six
// letters), told apart from the other names of a folder.
#pragma once

#include "TempDir.h"

#include <set>
#include <string>

inline bool IsSymbolFolderName(const std::string& name)
{
    return name.rfind(".qrgen-", 0) == 0;
}

// The names that are (ours true) or are not (ours false) the writer's folders.
inline std::set<std::string> SymbolFolderNames(const std::set<std::string>& names, bool ours = true)
{
    std::set<std::string> chosen;
    for (const std::string& name : names)
        if (IsSymbolFolderName(name) == ours)
            chosen.insert(name);
    return chosen;
}
