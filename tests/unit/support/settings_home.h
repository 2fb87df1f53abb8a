/*
 * A gtest fixture that gives the settings tests a fresh HOME. SetUp saves HOME and OPENAI_API_KEY,
 * creates a unique directory with mkdtemp, points HOME at it and unsets the key variable. TearDown
 * restores both variables and deletes the directory tree. path_ is the config file below HOME, and
 * writeSettings and readSettings move its raw bytes unchanged.
 */
#pragma once

// A temporary HOME for tests of the settings file; HOME and OPENAI_API_KEY are
// restored afterwards.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace folian::testing {

class SettingsHomeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"HOME", "OPENAI_API_KEY"}) {
      const char* v = std::getenv(name);
      saved_.push_back({name, v ? std::optional<std::string>(v) : std::nullopt});
    }
    std::string tmpl = (std::filesystem::temp_directory_path() / "folian-settings-XXXXXX").string();
    // mkdtemp replaces the XXXXXX suffix in place, so tmpl holds the real directory name
    // afterwards.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    home_ = tmpl;
    ::setenv("HOME", home_.c_str(), 1);
    ::unsetenv("OPENAI_API_KEY");
    dir_ = home_ + "/.config/folian";
    path_ = dir_ + "/config.json";
  }

  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
    std::error_code ec;
    // The error_code form keeps a failed removal from throwing inside TearDown.
    std::filesystem::remove_all(home_, ec);
  }

  void writeSettings(const std::string& text) {
    std::filesystem::create_directories(dir_);
    // Creates the folder first because the file sits below directories the fresh HOME does not
    // have. The temporary stream is flushed and closed at the end of the statement.
    std::ofstream(path_, std::ios::binary) << text;
  }

  std::string readSettings() const {
    std::ifstream in(path_, std::ios::binary);
    // A missing file yields an empty string, because the unopened stream produces no characters.
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
  std::string home_, dir_, path_;
};

}  // namespace folian::testing
