/*
 * Runs the tests under an offscreen QGuiApplication created before gtest starts, through
 * runAllTests.
 */
#include <gtest/gtest.h>

#include <QGuiApplication>

#include "support/test_main.h"

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return testsupport::runAllTests();
}
