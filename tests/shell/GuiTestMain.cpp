// The forms' tests run in one application object, as the forms do in the program.
#include <gtest/gtest.h>

#include "shell/Application.h"

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  ::testing::InitGoogleTest(&argc, argv);
  TApplication application(argc, argv);
  Application = &application;
  application.Initialize();
  application.SetTitle("Quorvane");
  int result = RUN_ALL_TESTS();
  Application = nullptr;
  return result;
}
