#include "app/app.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  return app::Run(platform::Arguments(argc, argv));
}
