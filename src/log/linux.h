// The log package's start-up step on Linux: announces the package, creates systemdlog and turns
// on journal forwarding for the default structured logger.
//
//   if (platform::structlog::start()) { /* no memory */ }
//   (void)platform::journal::start();   // init() reports a journal that is not there
//   panel::log::createNewlog();
//   panel::log::init();
#pragma once

namespace panel::log {

// Runs once, on the main thread, after createNewlog(). Never fails: without a journal the default
// structured logger writes a warning and start-up goes on.
void init();

}  // namespace panel::log
