#include "log/linux.h"

#include "log/log.h"
#include "stdlog/stdlog.h"
#include "structlog/structlog.h"

namespace panel::log {

void init() {
  platform::stdlog::standard().writeLine("LINUX LOG() INIT()");
}

}  // namespace panel::log
