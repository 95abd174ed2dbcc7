// How the structured logger uses libfmt: header-only, so that a program needs no libfmt to link
// (Debian ships no static one), whatever its own flags say. Every header of the package that uses
// fmt includes fmt through this one. A program that includes fmt itself, without FMT_HEADER_ONLY,
// before the package's headers uses libfmt's library as it chose.
#pragma once

#ifndef FMT_HEADER_ONLY
#define FMT_HEADER_ONLY 1
#endif
#include <fmt/chrono.h>
#include <fmt/core.h>
