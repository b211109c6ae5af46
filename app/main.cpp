// Zorvel: sorts the netmail of the areas named in the configuration file.


#include "app/run_driver.h"
#include "support/platform/platform.h"

int main(int argc, char** argv) {
  InstallFaultHandlers();
  InstallStopHandlers();
  return RunDriver(argc, argv);
}
