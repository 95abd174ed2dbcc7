#include <gtest/gtest.h>
#include <panel-platform/base/local_stamps.h>
