// The main program's single entry point, called by the host with its engine.
#include "app/main.h"
#include "engine/engine.h"

extern "C" __attribute__((visibility("default"))) int quorvel_app_main(qv::Engine* engine) {
  return quorvel::appMain(engine);
}
