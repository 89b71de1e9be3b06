/*
 * Starts the application and returns its result as the exit status.
 */
#include "start.h"

int main() {
  return start_application();
}
