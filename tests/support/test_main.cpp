// main of the test binaries that have none of their own.
#include "support/test_main.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  return testsupport::runAllTests();
}
