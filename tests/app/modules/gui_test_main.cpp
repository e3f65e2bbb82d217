/*
 * Runs the GUI test suite with the XDG config, cache and data folders pointed into a temporary
 * directory, and Qt set to draw offscreen.
 */
#include <gtest/gtest.h>

#include <QApplication>

#include "support/temp_dir.h"
#include "support/test_main.h"

int main(int argc, char** argv) {
  testsupport::TempDir home;
  ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return testsupport::runAllTests();
}
