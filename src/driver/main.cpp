/*
 * Runs the driver on the system platform and returns its status.
 */
#include "driver.hpp"
#include "platform.hpp"

int main(int argc, char** argv) {
    auto system = kestrune::platform::make_system_platform();
    return kestrune::driver::run_driver(kestrune::platform::program_arguments(argc, argv), *system);
}
