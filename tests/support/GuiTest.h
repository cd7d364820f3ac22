// The application object for GUI tests (offscreen Qt), created once per test program and
// destroyed before it exits, plus a fresh temporary directory.
#pragma once

#include "Forms.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

class GuiEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        app = new TApplication(argc, argv);
    }
    void TearDown() override
    {
        delete app;
        app = nullptr;
    }

private:
    int argc = 1;
    char arg0[16] = "gui_test";
    char* argv[2] = {arg0, nullptr};
    TApplication* app = nullptr;
};

// Include once per test program.
inline ::testing::Environment* const guiEnvironment = ::testing::AddGlobalTestEnvironment(new GuiEnvironment);

// A directory of its own for one test, removed afterwards.
class TempDir {
public:
    TempDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "qrgen-XXXXXX").string();
        path = mkdtemp(pattern.data()) ? pattern : std::string();
    }
    ~TempDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string path;
};
