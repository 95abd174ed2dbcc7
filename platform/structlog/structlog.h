// Levelled structured loggers with typed fields, text and JSON formatters, hooks by level and a
// process-wide default.
//
//   if (std::error_code ec = platform::structlog::start()) return ec;   // no memory
//   platform::structlog::Logger log;                    // standard error, text lines, level info
//   log.Println("LINUX LOG()", "INIT()");               // level info, operands joined by spaces
//   log.log(platform::structlog::Level::Warning, "disk nearly full", {{"mount", "/home"}});
//   // time="2026-12-20T14:03:07+01:00" level=warning msg="disk nearly full" mount=/home
//   log.info("listening on {}:{}", host, port);         // checked when compiled (libfmt)
//
// This header brings the whole facility; each part has a header of its own:
//   level.h         Level, levelName, an entry's Time
//   fields.h        Value, Field, Fields, OwnedFields: typed fields, and how long they must live
//   entry.h         Entry, Message, Format: what hooks and formatters see, what a call is made of
//   output.h        Output: standard error, a descriptor, the discarding sink
//   formatter.h     Formatter: the text and JSON formatters and their options
//   hook.h          Hook
//   logger.h        Logger, Settings, Panic, start(), defaultLogger(): writing an entry, locking,
//                   fork, out of memory
//   destinations.h  further destinations of a logger
//   file_output.h   log files, rotation and reopening
//   async_output.h  outputs and hooks behind a queue and a thread of their own
//   level_names.h   parseLevel, syslogPriority, the level from the environment
//   errors.h        the facility's errors
#pragma once

#include <panel-platform/structlog/async_output.h>
#include <panel-platform/structlog/destinations.h>
#include <panel-platform/structlog/entry.h>
#include <panel-platform/structlog/errors.h>
#include <panel-platform/structlog/fields.h>
#include <panel-platform/structlog/file_output.h>
#include <panel-platform/structlog/formatter.h>
#include <panel-platform/structlog/hook.h>
#include <panel-platform/structlog/level.h>
#include <panel-platform/structlog/level_names.h>
#include <panel-platform/structlog/logger.h>
#include <panel-platform/structlog/output.h>
